// The reasons: the enum against the core's own table, and each failing
// value's reason and message against what the command-line tool says of it.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Zelk.Tests
{
    [TestFixture]
    public class ReasonTests
    {
        // Every number the core names has its member, in the core's order,
        // and no member is a number the core does not know.
        [Test]
        public void TheEnumIsTheCoresTable()
        {
            var members = (ZelkReason[])Enum.GetValues(typeof(ZelkReason));
            for (int n = 0; n < members.Length; n++)
                Assert.AreEqual(n, (int)members[n]);
            foreach (var reason in members)
                Assert.AreNotEqual("UNKNOWN", CoreCode((int)reason), reason.ToString());
            Assert.AreEqual("UNKNOWN", CoreCode(members.Length), "the core knows a reason the enum lacks");
            Assert.AreEqual("CHECKSUM_MISMATCH", CoreCode((int)ZelkReason.ChecksumMismatch));
            Assert.AreEqual("OUT_OF_MEMORY", CoreCode((int)ZelkReason.NoMemory));
        }

        // The core's own code for a number, through the package's declaration.
        static string CoreCode(int reason)
        {
            var m = typeof(ZelkImport).Assembly.GetType("Zelk.Native")
                .GetMethod("ReasonCode", System.Reflection.BindingFlags.Static | System.Reflection.BindingFlags.NonPublic);
            return System.Runtime.InteropServices.Marshal.PtrToStringAnsi((IntPtr)m.Invoke(null, new object[] { reason }));
        }

        [Test]
        public void FailuresSayWhatTheToolSays()
        {
            var failing = Support.Cases.Where(c => c.Text == null && Support.Utf8Safe(c.Packed)).ToArray();
            var run = Support.Tool(string.Concat(failing.Select(c => c.Packed + "\0")), "decode", "-z");
            Assert.AreEqual(1, run.Status);
            // One line a failure: "zelkimport: value N: MESSAGE".
            var said = new Dictionary<int, string>();
            foreach (Match m in Regex.Matches(run.Err, @"^zelkimport: value (\d+): (.*)$", RegexOptions.Multiline))
                said[int.Parse(m.Groups[1].Value)] = m.Groups[2].Value;
            var explained = Support.Fields(Support.Tool(string.Concat(failing.Select(c => c.Packed + "\0")),
                                                        "explain", "-z", "--json").Out, '\n');
            Assert.AreEqual(failing.Length, explained.Length);
            for (int i = 0; i < failing.Length; i++)
            {
                var e = Assert.Throws<ZelkDecodeException>(() => ZelkImport.Decode(failing[i].Packed));
                Assert.AreEqual(said[i + 1], e.Message, failing[i].What);
                var json = (Dictionary<string, object>)Support.ParseJson(explained[i]);
                Assert.AreEqual(json["reason"], e.ReasonName, failing[i].What);
                Assert.AreEqual(e.ReasonName, ZelkImport.Explain(failing[i].Packed).Reason);
            }
        }
    }
}
