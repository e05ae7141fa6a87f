// Many threads at once, and a process's memory over a million calls.
using System;
using System.Linq;
using System.Threading;
using NUnit.Framework;

namespace Zelk.Tests
{
    [TestFixture]
    public class ThreadsMemoryTests
    {
        // Every call on 16 threads released together, each thread checking
        // every result it gets.
        [Test]
        public void SixteenThreadsAtOnce()
        {
            var cases = Support.Cases;
            var texts = Enumerable.Range(0, 64).Select(i => new string((char)('a' + i % 26), i * 37) + "\u4e16\ud83d\ude00").ToArray();
            var packed = texts.Select(t => ZelkImport.Encode(t)).ToArray();
            var errors = new string[16];
            using (var start = new ManualResetEventSlim(false))
            {
                var threads = Enumerable.Range(0, 16).Select(n => new Thread(() =>
                {
                    start.Wait();
                    try
                    {
                        for (int round = 0; round < 200; round++)
                        {
                            foreach (var c in cases)
                            {
                                string text;
                                bool ok = ZelkImport.TryDecode(c.Packed, out text);
                                if (ok != (c.Text != null) || text != c.Text)
                                    throw new Exception(c.What + ": " + text);
                            }
                            int k = (n + round) % texts.Length;
                            if (ZelkImport.Decode(packed[k]) != texts[k] || ZelkImport.Encode(texts[k]) != packed[k])
                                throw new Exception("text " + k);
                            if (round % 20 == 0)
                            {
                                var all = ZelkImport.DecodeAll(packed, new DecodeAllOptions { Jobs = 2 });
                                if (!all.SequenceEqual(texts))
                                    throw new Exception("DecodeAll in round " + round);
                                if (ZelkImport.Explain(packed[k]).TextUnits != texts[k].Length)
                                    throw new Exception("Explain of text " + k);
                            }
                        }
                    }
                    catch (Exception e)
                    {
                        errors[n] = e.ToString();
                    }
                })).ToArray();
                foreach (var t in threads)
                    t.Start();
                start.Set();
                foreach (var t in threads)
                    t.Join();
            }
            Assert.IsEmpty(errors.Where(e => e != null).ToArray());
        }

        // A million calls, one in ten failing, with the other calls between:
        // resident memory grows by no more than the runtime's own noise once
        // the first hundred thousand have warmed everything up.
        [Test]
        public void MemoryFlatOverAMillionCalls()
        {
            string good = ZelkImport.Encode(new string('x', 200) + "\u00e9\u4e16");
            string bad = good.Substring(0, good.Length - 2) + (good.EndsWith("00") ? "01" : "00");
            var batch = Enumerable.Range(0, 100).Select(i => i % 10 == 0 ? bad : good).ToArray();
            long before = 0;
            for (int i = 0; i < 1000000; i++)
            {
                if (i == 100000)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                    before = Support.ResidentBytes();
                }
                string text;
                if (i % 10 == 0)
                    Assert.IsFalse(ZelkImport.TryDecode(bad, out text));
                else if (ZelkImport.Decode(good).Length != 202)
                    Assert.Fail("call " + i);
                if (i % 1000 == 0)
                {
                    ZelkImport.Explain(bad);
                    ZelkImport.Encode(good);
                    ZelkImport.DecodeAll(batch, new DecodeAllOptions { Jobs = 2, Errors = DecodeErrors.Null });
                    Assert.Throws<ZelkDecodeException>(() => ZelkImport.Decode(bad));
                }
            }
            GC.Collect();
            GC.WaitForPendingFinalizers();
            long growth = Support.ResidentBytes() - before;
            Assert.Less(growth, 16L << 20, "resident memory grew by " + growth + " bytes");
        }
    }
}
