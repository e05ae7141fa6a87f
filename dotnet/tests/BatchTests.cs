// DecodeAll on the core's batch decoder against a loop of Decode over many
// mixed values, at several thread counts and in both error modes.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Linq;
using NUnit.Framework;

namespace Zelk.Tests
{
    [TestFixture]
    public class BatchTests
    {
        static string[] values;
        static string[] expected;

        [TestFixtureSetUp]
        public void MakeValues()
        {
            // Texts of every length up to a few thousand units, a value in
            // seven damaged, and the case table's values among them.
            var random = new Random(34);
            var list = new List<string>();
            for (int i = 0; i < 30000; i++)
            {
                if (i % 50 == 0)
                {
                    list.Add(Support.Cases[(i / 50) % Support.Cases.Length].Packed);
                    continue;
                }
                int length = i % 1000 == 1 ? 3000 + random.Next(3000) : random.Next(400);
                var units = new char[length];
                for (int k = 0; k < length; k++)
                    units[k] = (char)(k % 3 == 0 ? random.Next(0x20, 0x7f) : random.Next(1, 0x10000));
                string packed = ZelkImport.Encode(new string(units), i % 10);
                if (i % 7 == 3)
                    packed = packed.Substring(0, packed.Length - 2) + (packed.EndsWith("00") ? "01" : "00");
                list.Add(packed);
            }
            values = list.ToArray();
            expected = values.Select(v => { string t; return ZelkImport.TryDecode(v, out t) ? t : null; }).ToArray();
            Assert.That(expected.Count(t => t == null), Is.GreaterThan(values.Length / 10));
        }

        [Test]
        public void NullModeEqualsALoopOfDecode([Values(1, 3, 8, 0)] int jobs)
        {
            var texts = ZelkImport.DecodeAll(values, new DecodeAllOptions { Jobs = jobs, Errors = DecodeErrors.Null });
            Assert.AreEqual(expected.Length, texts.Length);
            for (int i = 0; i < texts.Length; i++)
                Assert.AreEqual(expected[i], texts[i], "value " + i);
        }

        [Test]
        public void ThrowModeNamesTheFirstFailure([Values(1, 8, 0)] int jobs)
        {
            int first = Array.IndexOf(expected, null);
            var e = Assert.Throws<ZelkDecodeException>(() => ZelkImport.DecodeAll(values, new DecodeAllOptions { Jobs = jobs }));
            Assert.AreEqual(first, e.Index);
            string text;
            Assert.IsFalse(ZelkImport.TryDecode(values[first], out text));
            var single = Assert.Throws<ZelkDecodeException>(() => ZelkImport.Decode(values[first]));
            Assert.AreEqual(single.Reason, e.Reason);
            Assert.AreEqual("value " + first + ": " + single.Message, e.Message);

            // A failure at the very end, after every other value decoded.
            var good = values.Where((v, i) => expected[i] != null).Take(5000).ToList();
            good.Add("4B64486248660000049A01");
            var last = Assert.Throws<ZelkDecodeException>(() => ZelkImport.DecodeAll(good, new DecodeAllOptions { Jobs = jobs }));
            Assert.AreEqual(5000, last.Index);
            Assert.AreEqual(ZelkReason.CutShort, last.Reason);
        }

        [Test]
        public void NullValuesEmptyListsAndOtherLists()
        {
            CollectionAssert.AreEqual(new string[] { null, "abc", null },
                ZelkImport.DecodeAll(new[] { null, "4B64486248660000049A0127", null }));
            Assert.AreEqual(0, ZelkImport.DecodeAll(new string[0]).Length);
            IReadOnlyList<string> list = new ReadOnlyCollection<string>(values.Take(1000).ToList());
            CollectionAssert.AreEqual(expected.Take(1000).ToArray(),
                ZelkImport.DecodeAll(list, new DecodeAllOptions { Errors = DecodeErrors.Null }));
        }
    }
}
