#!/usr/bin/env python3
"""Makes an assembly that mcs compiled against mono's reference assemblies
into one that references netstandard 2.0, as a netstandard2.0 class library
does, so that .NET Framework and .NET load it alike.

mcs resolves each type to the framework assembly that defines it (mscorlib,
System, ...). netstandard.dll's facade forwards exactly the netstandard 2.0
surface to those assemblies, so every reference to them is rewritten to
[netstandard]; a type the facade does not forward is outside netstandard 2.0
and fails the build. The round trip is mono's own monodis and ilasm.

Usage: retarget.py FACADE IN.dll OUT.dll
"""
import re
import subprocess
import sys

facade, source, target = sys.argv[1:4]


def monodis(*args):
    return subprocess.run(['monodis', *args], check=True, capture_output=True,
                          text=True).stdout


EXTERN = re.compile(r'^\.assembly extern (\S+)\s*\{[^}]*\}\n', re.M)

# What the facade forwards, and where to.
forwarded = set(re.findall(r'^\d+: (\S+) is in assemblyref', monodis('--exported', facade), re.M))
targets = set(EXTERN.findall(monodis(facade)))

il = monodis(source)
# mcs's request for unverifiable code (-unsafe) names mscorlib's permission
# type; runtimes since .NET 4 ignore it.
il = re.sub(r'^\s*\.permissionset reqmin = \{[^\n]*\}\n', '', il, flags=re.M)
externs = EXTERN.findall(il)
outside = [a for a in externs if a not in targets]
if outside:
    sys.exit(f'retarget: references {", ".join(outside)}, which netstandard does not forward to')
missing = set()
for assembly in externs:
    for name in re.findall(r'\[' + re.escape(assembly) + r'\]([\w.`]+)', il):
        if name not in forwarded:
            missing.add(f'[{assembly}]{name}')
if missing:
    sys.exit('retarget: outside netstandard 2.0: ' + ', '.join(sorted(missing)))

il = EXTERN.sub('', il)
for assembly in externs:
    il = il.replace(f'[{assembly}]', '[netstandard]')
# ilasm makes the base types of enums and structs (System.Enum,
# System.ValueType) mscorlib's whatever the listing says, and adds an
# unversioned mscorlib for them unless one is declared: declare the one every
# runtime has (on .NET, a facade over its own core library).
il = ('.assembly extern netstandard\n{\n  .publickeytoken = (CC 7B 13 FF CD 2D DD 51 )\n'
      '  .ver 2:0:0:0\n}\n'
      '.assembly extern mscorlib\n{\n  .publickeytoken = (B7 7A 5C 56 19 34 E0 89 )\n'
      '  .ver 4:0:0:0\n}\n' + il)

listing = target + '.il'
with open(listing, 'w') as f:
    f.write(il)
subprocess.run(['ilasm', '-quiet', '-dll', f'-output:{target}', listing], check=True)
