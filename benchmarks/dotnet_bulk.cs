// dotnet_bulk.cs - bulk decoding from C# under mono: the one-liner a .NET
// user would otherwise write (DeflateStream over the hex-decoded bytes, then
// Encoding.Unicode), ZelkImport.Decode in a loop, and DecodeAll on one
// thread and on every processor, side by side in one run; then the
// one-liner and the Decode loop on each size class of the set.
//
// The values are bulk_decode.py's mixed set (its generator, its seed), held
// as strings; every way decodes all of them into an array of strings. The
// ways take turns, round after round, and each way's best round counts, so
// that the machine's other work weighs on all of them alike.
//
// usage: mono dotnet_bulk.exe VALUES_FILE [ROUNDS]
using System;
using System.Diagnostics;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Text;
using Zelk;

static class DotnetBulk
{
    static int Nibble(char c)
    {
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    }

    static string OneLiner(string s)
    {
        var bytes = new byte[s.Length / 2];
        for (int i = 0; i < bytes.Length; i++)
            bytes[i] = (byte)(Nibble(s[2 * i]) << 4 | Nibble(s[2 * i + 1]));
        using (var inflated = new MemoryStream())
        {
            using (var deflate = new DeflateStream(new MemoryStream(bytes), CompressionMode.Decompress))
                deflate.CopyTo(inflated);
            return Encoding.Unicode.GetString(inflated.GetBuffer(), 0, (int)inflated.Length);
        }
    }

    static void Main(string[] args)
    {
        string[] values = File.ReadAllLines(args[0], Encoding.ASCII);
        int rounds = args.Length > 1 ? int.Parse(args[1]) : 3;
        int cores = Environment.ProcessorCount;
        long digits = values.Sum(v => (long)v.Length);
        Console.WriteLine("{0:N0} values, {1:N1} MB of packed text; {2} processors; mono {3}",
            values.Length, digits / 1e6, cores,
            Type.GetType("Mono.Runtime").GetMethod("GetDisplayName",
                System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static).Invoke(null, null));

        var ways = new Tuple<string, Func<string[], string[]>>[]
        {
            Tuple.Create<string, Func<string[], string[]>>("one-liner loop (DeflateStream)", vs => vs.Select(OneLiner).ToArray()),
            Tuple.Create<string, Func<string[], string[]>>("ZelkImport.Decode loop", vs => vs.Select(ZelkImport.Decode).ToArray()),
            Tuple.Create<string, Func<string[], string[]>>("DecodeAll Jobs=1", vs => ZelkImport.DecodeAll(vs, new DecodeAllOptions { Jobs = 1 })),
            Tuple.Create<string, Func<string[], string[]>>("DecodeAll Jobs=" + cores, vs => ZelkImport.DecodeAll(vs, new DecodeAllOptions { Jobs = cores })),
        };
        // Every way gives the one-liner's texts.
        string[] reference = ways[0].Item2(values);
        foreach (var way in ways.Skip(1))
            if (!way.Item2(values).SequenceEqual(reference))
                throw new Exception(way.Item1 + " differs from the one-liner");
        reference = null;

        var best = ways.Select(w => double.MaxValue).ToArray();
        for (int round = 0; round < rounds; round++)
        {
            for (int w = 0; w < ways.Length; w++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                var clock = Stopwatch.StartNew();
                var texts = ways[w].Item2(values);
                double seconds = clock.Elapsed.TotalSeconds;
                best[w] = Math.Min(best[w], seconds);
                Console.WriteLine("round {0}: {1,-32} {2,7:F3} s", round + 1, ways[w].Item1, seconds);
                GC.KeepAlive(texts);
            }
        }
        Console.WriteLine();
        Console.WriteLine("| way | best wall | values/s | against the one-liner |");
        Console.WriteLine("| --- | ---: | ---: | ---: |");
        for (int w = 0; w < ways.Length; w++)
            Console.WriteLine("| {0} | {1:F3} s | {2:F2} M | {3:F2}x |", ways[w].Item1, best[w],
                values.Length / best[w] / 1e6, best[0] / best[w]);
        // By size: the one-liner and the Decode loop on each class of the
        // set's values by their packed digits, the same rounds interleaved.
        int[] bounds = { 40, 80, 160, 320, 600, 1200, 6000, int.MaxValue };
        Console.WriteLine();
        Console.WriteLine("| packed digits | values | one-liner | Decode | against the one-liner |");
        Console.WriteLine("| --- | ---: | ---: | ---: | ---: |");
        int low = 1;
        foreach (int high in bounds)
        {
            var subset = values.Where(v => v.Length >= low && v.Length <= high).ToArray();
            double oneLiner = double.MaxValue, decode = double.MaxValue;
            for (int round = 0; round < rounds; round++)
            {
                GC.Collect();
                var clock = Stopwatch.StartNew();
                GC.KeepAlive(subset.Select(OneLiner).ToArray());
                oneLiner = Math.Min(oneLiner, clock.Elapsed.TotalSeconds);
                GC.Collect();
                clock.Restart();
                GC.KeepAlive(subset.Select(ZelkImport.Decode).ToArray());
                decode = Math.Min(decode, clock.Elapsed.TotalSeconds);
            }
            Console.WriteLine("| {0}-{1} | {2:N0} | {3:F2} us | {4:F2} us | {5:F2}x |", low,
                high == int.MaxValue ? "" : high.ToString(), subset.Length,
                oneLiner / subset.Length * 1e6, decode / subset.Length * 1e6, oneLiner / decode);
            low = high + 1;
        }

        Console.WriteLine();
        double loop = best[0] / best[1], all = best[0] / best[3];
        Console.WriteLine("Decode loop: {0:F2}x the one-liner (target 3x): {1}", loop, loop >= 3 ? "met" : "NOT met");
        Console.WriteLine("DecodeAll on {0} processors: {1:F2}x the one-liner's one-thread rate, {2:F2}x the processor count (target 0.5x): {3}",
            cores, all, all / cores, all / cores >= 0.5 ? "met" : "NOT met");
    }
}
