// Encode byte for byte against `zelkimport encode`, and Explain field for
// field against `zelkimport explain --json`.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.Serialization;
using NUnit.Framework;

namespace Zelk.Tests
{
    [TestFixture]
    public class EncodeExplainTests
    {
        static readonly string[] Texts =
        {
            "", "abc", "Grüße, 世界 😀", "line one\nline two\r\n\ttab", new string('a', 5000),
            string.Concat(Enumerable.Range(0, 3000).Select(i => (char)(0x4e00 + i * 7 % 20000))),
            "lone \ud800 high", "lone \udc00 low", "\ud83d", new string('\u00e9', 12289),
        };

        [Test]
        public void EncodeWritesWhatTheToolWrites([Values(0, 1, 6, 9)] int level)
        {
            // --json: one JSON string a line, lone surrogates included.
            string input = string.Concat(Texts.Select(t => Support.JsonString(t) + "\n"));
            var run = Support.Tool(input, "encode", "--json", "--level", level.ToString());
            Assert.AreEqual(0, run.Status, run.Err);
            var lines = run.Out.Split('\n');
            Assert.AreEqual(Texts.Length + 1, lines.Length);
            for (int i = 0; i < Texts.Length; i++)
            {
                string packed = ZelkImport.Encode(Texts[i], level);
                Assert.AreEqual(lines[i], packed, "text " + i);
                Assert.AreEqual(Texts[i], ZelkImport.Decode(packed));
            }
            Assert.AreEqual(ZelkImport.Encode("abc", ZelkImport.DefaultLevel), ZelkImport.Encode("abc"));
        }

        [Test]
        public void EncodeRefusals()
        {
            var nul = Assert.Throws<ArgumentException>(() => ZelkImport.Encode("ab\0c"));
            StringAssert.Contains("holds U+0000 at unit 2", nul.Message);
            Assert.AreEqual("text", nul.ParamName);
            foreach (int level in new[] { -1, 10, int.MaxValue, int.MinValue })
                Assert.Throws<ArgumentOutOfRangeException>(() => ZelkImport.Encode("abc", level));
        }

        // The tool's values: the table's (those UTF-8 carries) and values
        // with each warning.
        static IEnumerable<string> Explained()
        {
            foreach (var c in Support.Cases)
                if (Support.Utf8Safe(c.Packed) && (c.Text == null || Support.Utf8Safe(c.Text)))
                    yield return c.Packed;
            yield return "4B64486248660000049A0127DEADBEEF";
            yield return "hello world";
            yield return ZelkImport.Encode("abc", 0) + "00";
        }

        [Test]
        public void ExplainHasTheToolsFields()
        {
            var values = Explained().ToArray();
            var lines = Support.Fields(Support.Tool(string.Concat(values.Select(v => v + "\0")),
                                                    "explain", "-z", "--json").Out, '\n');
            Assert.AreEqual(values.Length, lines.Length);
            var properties = typeof(Explanation).GetProperties()
                .Where(p => p.GetCustomAttribute<DataMemberAttribute>() != null)
                .ToDictionary(p => p.GetCustomAttribute<DataMemberAttribute>().Name);
            var seen = new HashSet<string>();
            for (int i = 0; i < values.Length; i++)
            {
                var tool = (Dictionary<string, object>)Support.ParseJson(lines[i]);
                var ours = ZelkImport.Explain(values[i]);
                foreach (var member in tool)
                {
                    if (member.Key == "record")
                        continue;
                    seen.Add(member.Key);
                    Assert.IsTrue(properties.ContainsKey(member.Key), "Explanation has no " + member.Key);
                    AssertSame(member.Value, properties[member.Key].GetValue(ours), values[i] + ": " + member.Key);
                }
                // The tool's line is the core's object after its record number.
                Assert.AreEqual(lines[i], "{\"record\":" + (i + 1) + "," + ours.Json.Substring(1));
            }
            // No property of ours that the tool never writes (refused_at is
            // written only for a text the host refuses, which a .NET string
            // never is).
            CollectionAssert.AreEquivalent(properties.Keys.Where(k => k != "refused_at").ToArray(), seen.ToArray());
        }

        // A JSON value of the tool against the property read from ours.
        static void AssertSame(object tool, object ours, string what)
        {
            if (tool == null)
            {
                Assert.IsNull(ours, what);
                return;
            }
            if (tool is object[] array)
            {
                var list = ((IEnumerable)ours).Cast<object>().ToArray();
                Assert.AreEqual(array.Length, list.Length, what);
                for (int i = 0; i < array.Length; i++)
                    AssertSame(array[i], list[i], what + "[" + i + "]");
                return;
            }
            if (tool is Dictionary<string, object> fields)
            {
                foreach (var member in fields)
                {
                    var property = ours.GetType().GetProperties().SingleOrDefault(
                        p => p.GetCustomAttribute<DataMemberAttribute>()?.Name == member.Key);
                    Assert.IsNotNull(property, what + ": no " + member.Key);
                    AssertSame(member.Value, property.GetValue(ours), what + "." + member.Key);
                }
                return;
            }
            if (tool is string || tool is bool)
                Assert.AreEqual(tool, ours, what);
            else
                Assert.AreEqual(Convert.ToDecimal(tool), Convert.ToDecimal(ours), what);
        }
    }
}
