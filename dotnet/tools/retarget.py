#!/usr/bin/env python3
"""Makes an assembly that mcs compiled against mono's reference assemblies
into one that references netstandard 2.0 alone, as a netstandard2.0 class
library does, so that .NET Framework and .NET both load it.

mcs resolves each type to the framework assembly that defines it (mscorlib,
System, ...). netstandard.dll's facade forwards exactly the netstandard 2.0
surface to those assemblies, so every reference to them is rewritten to
[netstandard]; a type the facade does not forward is outside netstandard 2.0
and fails the build. The round trip is mono's own ikdasm and ilasm.

Usage: retarget.py FACADE IN.dll OUT.dll
"""
import re
import subprocess
import sys

facade, source, target = sys.argv[1:4]


def disassemble(path):
    return subprocess.run(['ikdasm', path], check=True, capture_output=True,
                          text=True).stdout


# The facade: ".class extern forwarder NAME { .assembly extern ASSEMBLY }".
forwarded = {}
for name, assembly in re.findall(r'\.class extern forwarder (\S+)\s*\{\s*\.assembly extern (\S+)',
                                 disassemble(facade)):
    forwarded.setdefault(assembly, set()).add(name)

il = disassemble(source)
# ikdasm writes a generic instance without the class or valuetype keyword
# that ilasm needs to read it back.
VALUE_TYPES = ('System.Nullable`1', 'System.Collections.Generic.KeyValuePair`2')
il = re.sub(r'(?<!class )(?<!valuetype )(\[[\w.]+\]([\w.]+`\d+)<)',
            lambda m: ('valuetype ' if m.group(2) in VALUE_TYPES else 'class ') + m.group(1), il)
externs = re.findall(r'^\.assembly extern (\S+)\s*\{[^}]*\}\n', il, re.M)
outside = [a for a in externs if a not in forwarded]
if outside:
    sys.exit(f'retarget: references {", ".join(outside)}, which netstandard does not forward')

used = set()
for assembly in externs:
    for name in re.findall(r'\[' + re.escape(assembly) + r'\]([\w.`]+(?:/[\w`]+)*)', il):
        used.add((assembly, name.split('/')[0]))
missing = sorted(f'[{a}]{n}' for a, n in used if n not in forwarded[a])
if missing:
    sys.exit('retarget: outside netstandard 2.0: ' + ', '.join(missing))

il = re.sub(r'^\.assembly extern (\S+)\s*\{[^}]*\}\n', '', il, flags=re.M)
# mcs's request for unverifiable code (-unsafe) names mscorlib's permission
# type, in a form ilasm does not read; runtimes since .NET 4 ignore it.
il = re.sub(r'^\s*\.permissionset reqmin\s*=\s*\{[^\n]*\}\n', '', il, flags=re.M)
# ilasm makes the base types of enums and structs (System.Enum,
# System.ValueType) mscorlib's whatever the listing says, and adds an
# unversioned mscorlib for them unless one is declared: declare the one every
# runtime has (on .NET a facade over its own core library).
il = ('.assembly extern netstandard\n{\n  .publickeytoken = (CC 7B 13 FF CD 2D DD 51 )\n'
      '  .ver 2:0:0:0\n}\n'
      '.assembly extern mscorlib\n{\n  .publickeytoken = (B7 7A 5C 56 19 34 E0 89 )\n'
      '  .ver 4:0:0:0\n}\n' + il)
for assembly in externs:
    il = il.replace(f'[{assembly}]', '[netstandard]')

listing = target + '.il'
with open(listing, 'w') as f:
    f.write(il)
subprocess.run(['ilasm', '-quiet', '-dll', f'-output:{target}', listing], check=True)
