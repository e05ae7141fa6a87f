// The NuGet package as files: its layout, the netstandard assembly in it,
// and each platform's native library (machine, exports); the Windows DLLs
// called under wine as the P/Invoke declarations call them.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using NUnit.Framework;

namespace Zelk.Tests
{
    [TestFixture]
    public class PackageTests
    {
        static string root;

        [TestFixtureSetUp]
        public void Unpack()
        {
            root = Path.GetFullPath("unpacked");
            if (Directory.Exists(root))
                Directory.Delete(root, true);
            ZipFile.ExtractToDirectory(Support.Environment("ZELK_NUPKG"), root);
        }

        static byte[] Read(string path)
        {
            return File.ReadAllBytes(Path.Combine(root, path));
        }

        // The package's P/Invoke declarations, read from its own assembly.
        static IEnumerable<KeyValuePair<MethodInfo, DllImportAttribute>> Declarations()
        {
            var assembly = Assembly.LoadFrom(Path.Combine(root, "lib/netstandard2.0/ZelkImport.dll"));
            foreach (var type in assembly.GetTypes())
                foreach (var m in type.GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic))
                {
                    var d = (DllImportAttribute)m.GetCustomAttributes(typeof(DllImportAttribute), false).FirstOrDefault();
                    if (d != null)
                        yield return new KeyValuePair<MethodInfo, DllImportAttribute>(m, d);
                }
        }

        [Test]
        public void Layout()
        {
            var files = Directory.GetFiles(root, "*", SearchOption.AllDirectories)
                .Select(f => f.Substring(root.Length + 1)).Where(f => !f.StartsWith("package/") && !f.StartsWith("_rels/") && f != "[Content_Types].xml")
                .OrderBy(f => f, StringComparer.Ordinal).ToArray();
            CollectionAssert.AreEqual(new[]
            {
                "LICENSE", "ZelkImport.nuspec",
                "lib/netstandard2.0/ZelkImport.dll", "lib/netstandard2.0/ZelkImport.dll.config",
                "lib/netstandard2.0/ZelkImport.xml",
                "runtimes/linux-arm64/native/libZelkImportCore.so", "runtimes/linux-x64/native/libZelkImportCore.so",
                "runtimes/win-x64/native/ZelkImportCore.dll", "runtimes/win-x86/native/ZelkImportCore.dll",
            }, files);
            string nuspec = Encoding.UTF8.GetString(Read("ZelkImport.nuspec"));
            StringAssert.Contains("<id>ZelkImport</id>", nuspec);
            StringAssert.Contains("<version>" + ZelkImport.Version + "</version>", nuspec);
            StringAssert.EndsWith("ZelkImport." + ZelkImport.Version + ".nupkg", Support.Environment("ZELK_NUPKG"));
        }

        // netstandard 2.0, as a netstandard2.0 library references it (and
        // mscorlib for the base types of its enums and structs, which every
        // runtime has); every public name documented.
        [Test]
        public void TheAssemblyTargetsNetstandard()
        {
            var assembly = Assembly.ReflectionOnlyLoad(Read("lib/netstandard2.0/ZelkImport.dll"));
            var references = assembly.GetReferencedAssemblies().Select(a => a.Name + " " + a.Version).OrderBy(a => a).ToArray();
            CollectionAssert.AreEqual(new[] { "mscorlib 4.0.0.0", "netstandard 2.0.0.0" }, references);
            Assert.AreEqual(ZelkImport.Version + ".0", assembly.GetName().Version.ToString());

            string xml = Encoding.UTF8.GetString(Read("lib/netstandard2.0/ZelkImport.xml"));
            foreach (var type in typeof(ZelkImport).Assembly.GetExportedTypes())
            {
                StringAssert.Contains("\"T:" + type.FullName + "\"", xml);
                foreach (var member in type.GetMembers(BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance | BindingFlags.DeclaredOnly))
                {
                    if (member is ConstructorInfo || (member is MethodInfo method && method.IsSpecialName))
                        continue; // implicit constructors; accessors, whose property is documented
                    if (type.IsEnum && member.Name == "value__")
                        continue;
                    StringAssert.Contains(":" + type.FullName + "." + member.Name, xml, "no documentation of " + member);
                }
            }
            StringAssert.Contains("target=\"libZelkImportCore.so.1\"",
                                  Encoding.UTF8.GetString(Read("lib/netstandard2.0/ZelkImport.dll.config")));
        }

        // Every declaration: __cdecl, as zelk_core.h's ZELK_CALL is on
        // Windows; the exact name; and nothing marshalled (no string, no
        // array): pointers, integers and structs of plain fields only, so no
        // UTF-8 or ANSI conversion can come between a text and the core.
        [Test]
        public void DeclarationsAreCdeclAndMarshalNothing()
        {
            var declarations = Declarations().ToArray();
            Assert.That(declarations.Length, Is.GreaterThanOrEqualTo(9));
            foreach (var d in declarations)
            {
                string what = d.Key.Name;
                Assert.AreEqual("ZelkImportCore", d.Value.Value, what);
                Assert.AreEqual(CallingConvention.Cdecl, d.Value.CallingConvention, what);
                Assert.IsTrue(d.Value.ExactSpelling, what);
                StringAssert.StartsWith("zelk_", d.Value.EntryPoint, what);
                foreach (var type in d.Key.GetParameters().Select(p => p.ParameterType).Concat(new[] { d.Key.ReturnType }))
                {
                    var t = type.IsByRef || type.IsPointer ? type.GetElementType() : type;
                    Assert.IsTrue(t == typeof(void) || t.IsPrimitive || (t.IsValueType && Blittable(t)),
                                  what + ": " + type + " would be marshalled");
                }
                if (d.Value.EntryPoint.EndsWith("16"))
                    Assert.AreEqual(typeof(char*), d.Key.GetParameters()[0].ParameterType, what + " takes UTF-16 units");
            }
        }

        static bool Blittable(Type t)
        {
            return t.GetFields(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic)
                .All(f => f.FieldType.IsPrimitive || f.FieldType.IsPointer);
        }

        // The PE file's machine and DLL flag, and its export table's names.
        static string[] PeExports(byte[] pe, out ushort machine, out bool dll)
        {
            int header = BitConverter.ToInt32(pe, 0x3c);
            Assert.AreEqual(0x00004550, BitConverter.ToInt32(pe, header), "PE signature");
            machine = BitConverter.ToUInt16(pe, header + 4);
            int sections = BitConverter.ToUInt16(pe, header + 6);
            int optionalSize = BitConverter.ToUInt16(pe, header + 20);
            dll = (BitConverter.ToUInt16(pe, header + 22) & 0x2000) != 0;
            int optional = header + 24;
            bool plus = BitConverter.ToUInt16(pe, optional) == 0x20b;
            int exportDirectory = BitConverter.ToInt32(pe, optional + (plus ? 112 : 96));
            int table = optional + optionalSize;
            Func<int, int> offset = rva =>
            {
                for (int s = 0; s < sections; s++)
                {
                    int at = table + 40 * s;
                    int va = BitConverter.ToInt32(pe, at + 12), size = BitConverter.ToInt32(pe, at + 16);
                    if (rva >= va && rva < va + size)
                        return rva - va + BitConverter.ToInt32(pe, at + 20);
                }
                throw new InvalidDataException("RVA " + rva + " in no section");
            };
            int directory = offset(exportDirectory);
            int count = BitConverter.ToInt32(pe, directory + 24);
            int names = offset(BitConverter.ToInt32(pe, directory + 32));
            var exports = new string[count];
            for (int i = 0; i < count; i++)
            {
                int name = offset(BitConverter.ToInt32(pe, names + 4 * i));
                int end = Array.IndexOf(pe, (byte)0, name);
                exports[i] = Encoding.ASCII.GetString(pe, name, end - name);
            }
            return exports;
        }

        [TestCase("win-x86", (ushort)0x14c)]
        [TestCase("win-x64", (ushort)0x8664)]
        public void WindowsDllMachineAndExports(string rid, ushort wanted)
        {
            ushort machine;
            bool dll;
            var exports = PeExports(Read("runtimes/" + rid + "/native/ZelkImportCore.dll"), out machine, out dll);
            Assert.AreEqual(wanted, machine, "machine");
            Assert.IsTrue(dll, "a DLL");
            // The core's C interface only, by plain names (no _name@N).
            foreach (string name in exports)
                StringAssert.IsMatch("^zelk_[a-z0-9_]+$", name);
            CollectionAssert.IsSubsetOf(Declarations().Select(d => d.Value.EntryPoint).ToArray(), exports);
        }

        [TestCase("linux-x64", 62)]
        [TestCase("linux-arm64", 183)]
        public void LinuxLibraryMachineAndName(string rid, int wanted)
        {
            byte[] elf = Read("runtimes/" + rid + "/native/libZelkImportCore.so");
            Assert.AreEqual(new byte[] { 0x7f, (byte)'E', (byte)'L', (byte)'F', 2 }, elf.Take(5).ToArray(), "64-bit ELF");
            Assert.AreEqual(3, BitConverter.ToUInt16(elf, 16), "a shared object");
            Assert.AreEqual(wanted, BitConverter.ToUInt16(elf, 18), "machine");
            StringAssert.Contains("libZelkImportCore.so.1", Encoding.ASCII.GetString(elf), "its SONAME");
        }

        // Each declaration called in the DLL under wine with zero arguments
        // (null pointers and counts, which the core refuses cleanly): the
        // 32-bit DLL leaves its arguments on the stack (so the functions are
        // __cdecl, as declared, and not __stdcall), and the strings and
        // numbers that come back are this package's.
        [TestCase("win-x86", "ZELK_CALL_EXPORTS_X86")]
        [TestCase("win-x64", "ZELK_CALL_EXPORTS_X64")]
        public void CalledUnderWine(string rid, string program)
        {
            var declarations = Declarations().ToArray();
            var input = new StringBuilder();
            foreach (var d in declarations)
            {
                // Every parameter is one 32-bit slot on x86: pointers,
                // size_t and 32-bit integers.
                foreach (var p in d.Key.GetParameters())
                {
                    var t = p.ParameterType;
                    Assert.IsTrue(t.IsPointer || t.IsByRef || t == typeof(IntPtr) || t == typeof(UIntPtr)
                                  || t == typeof(int) || t == typeof(uint), d.Key.Name + ": " + t);
                }
                input.AppendLine(d.Value.EntryPoint + " " + d.Key.GetParameters().Length + " " +
                                 (d.Key.ReturnType == typeof(IntPtr) ? "string" : "number"));
            }
            string dll = Path.Combine(root, "runtimes/" + rid + "/native/ZelkImportCore.dll");
            var start = new ProcessStartInfo("wine", "\"" + Support.Environment(program) + "\" \"Z:" + dll.Replace('/', '\\') + "\"")
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            string output;
            using (var p = Process.Start(start))
            {
                p.StandardInput.Write(input.ToString());
                p.StandardInput.Close();
                var err = p.StandardError.ReadToEndAsync();
                output = p.StandardOutput.ReadToEnd();
                p.WaitForExit();
                Assert.AreEqual(0, p.ExitCode, output + err.Result);
            }
            var results = output.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries)
                .Select(l => l.TrimEnd('\r').Split(new[] { ' ' }, 3)).ToDictionary(f => f[0]);
            foreach (var d in declarations)
            {
                var r = results[d.Value.EntryPoint];
                Assert.AreEqual("0", r[1], d.Value.EntryPoint + ": bytes the callee popped");
            }
            Assert.AreEqual(ZelkImport.Version, results["zelk_version"][2]);
            Assert.AreEqual("OK", results["zelk_reason_code"][2]);
            Assert.AreEqual("no error", results["zelk_reason_name"][2]);
            // No result to write to: the core's bad-argument reason.
            Assert.AreEqual(((int)ZelkReason.BadArgument).ToString(), results["zelk_decode16"][2]);
            Assert.AreEqual(((int)ZelkReason.BadArgument).ToString(), results["zelk_encode16"][2]);
        }
    }
}
