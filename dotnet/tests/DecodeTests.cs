// The library's case table through each decode call, and what a .NET string
// may hold that a C string cannot.
using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;

namespace Zelk.Tests
{
    [TestFixture]
    public class DecodeTests
    {
        const string Sample = "4B64486248660000049A0127";

        [TestCaseSource(typeof(Support), "Cases")]
        public void DecodeGivesTheTextOrTheReason(Case c)
        {
            if (c.Text != null)
            {
                Assert.AreEqual(c.Text, ZelkImport.Decode(c.Packed));
                return;
            }
            var e = Assert.Throws<ZelkDecodeException>(() => ZelkImport.Decode(c.Packed));
            Assert.AreEqual(c.Reason, e.ReasonName);
            Assert.IsNull(e.Index);
            Assert.IsNull(e.Position);
        }

        [TestCaseSource(typeof(Support), "Cases")]
        public void TryDecodeAgrees(Case c)
        {
            string text;
            Assert.AreEqual(c.Text != null, ZelkImport.TryDecode(c.Packed, out text));
            Assert.AreEqual(c.Text, text);
        }

        [Test]
        public void TheWholeTableThroughDecodeAll([Values(1, 4, 0)] int jobs)
        {
            var packed = Support.Cases.Select(c => c.Packed).ToArray();
            var texts = ZelkImport.DecodeAll(packed, new DecodeAllOptions { Jobs = jobs, Errors = DecodeErrors.Null });
            CollectionAssert.AreEqual(Support.Cases.Select(c => c.Text).ToArray(), texts);

            int first = Array.FindIndex(Support.Cases, c => c.Text == null);
            var e = Assert.Throws<ZelkDecodeException>(
                () => ZelkImport.DecodeAll(packed, new DecodeAllOptions { Jobs = jobs }));
            Assert.AreEqual(first, e.Index);
            Assert.AreEqual(Support.Cases[first].Reason, e.ReasonName);
            StringAssert.StartsWith("value " + first + ": ", e.Message);
        }

        [Test]
        public void U0000IsRefusedAtItsPosition()
        {
            for (int at = 0; at <= Sample.Length; at++)
            {
                string packed = Sample.Insert(at, "\0");
                var e = Assert.Throws<ZelkDecodeException>(() => ZelkImport.Decode(packed));
                Assert.AreEqual(ZelkReason.HoldsNul, e.Reason);
                Assert.AreEqual(at, e.Position, "U+0000 at " + at);
                Assert.AreEqual("HOLDS_U_0000", e.Code);
                string text;
                Assert.IsFalse(ZelkImport.TryDecode(packed, out text));
                Assert.IsNull(text);
            }
            var all = ZelkImport.DecodeAll(new[] { Sample, "4B\0" + Sample }, new DecodeAllOptions { Errors = DecodeErrors.Null });
            CollectionAssert.AreEqual(new[] { "abc", null }, all);
            var batch = Assert.Throws<ZelkDecodeException>(() => ZelkImport.DecodeAll(new[] { Sample, "4B\0" + Sample }));
            Assert.AreEqual(1, batch.Index);
            Assert.AreEqual(2, batch.Position);
        }

        // Lone surrogates, U+FFFF and the zero unit's neighbours come back
        // unit for unit: no UTF-8 on the way.
        [Test]
        public void EveryUnitComesBackAsItWas()
        {
            var texts = new List<string> { "\ud800", "a\udfffb", "\udc00\ud800", "\uffff\ufffe", "x\ud83d", "\ud83d\ude00" };
            for (int at = 0; at <= 5; at++)
                texts.Add("abcde".Insert(at, "\ud83d"));
            foreach (string text in texts)
            {
                foreach (int level in new[] { 0, 6, 9 })
                {
                    string packed = ZelkImport.Encode(text, level);
                    Assert.AreEqual(text, ZelkImport.Decode(packed));
                    Assert.AreEqual(text, ZelkImport.DecodeAll(new[] { packed })[0]);
                }
            }
        }

        [Test]
        public void NullAndBadArguments()
        {
            Assert.Throws<ArgumentNullException>(() => ZelkImport.Decode(null));
            string text = "unchanged";
            Assert.IsFalse(ZelkImport.TryDecode(null, out text));
            Assert.IsNull(text);
            Assert.Throws<ArgumentNullException>(() => ZelkImport.DecodeAll(null));
            Assert.Throws<ArgumentOutOfRangeException>(
                () => ZelkImport.DecodeAll(new[] { Sample }, new DecodeAllOptions { Jobs = -1 }));
            Assert.Throws<ArgumentOutOfRangeException>(
                () => ZelkImport.DecodeAll(new[] { Sample }, new DecodeAllOptions { Errors = (DecodeErrors)2 }));
            // More threads than the core will start are its to cap.
            Assert.AreEqual("abc", ZelkImport.DecodeAll(new[] { Sample }, new DecodeAllOptions { Jobs = int.MaxValue })[0]);
            Assert.Throws<ArgumentNullException>(() => ZelkImport.Explain(null));
            Assert.Throws<ArgumentNullException>(() => ZelkImport.Encode(null));
        }

        [Test]
        public void VersionIsTheAssemblys()
        {
            Assert.AreEqual(typeof(ZelkImport).Assembly.GetName().Version.ToString(3), ZelkImport.Version);
        }
    }
}
