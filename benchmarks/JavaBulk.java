import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Locale;
import java.util.zip.DataFormatException;
import java.util.zip.Inflater;

import org.zelkimport.ZelkImport;

/**
 * The Java package's bulk decoding beside what a JVM user writes today:
 * java.util.zip.Inflater over 78 9C and the hex-decoded bytes, then
 * new String(..., UTF_16LE). The same mixed set as bulk_decode.py (its
 * generator and seed), each way in turn for ROUNDS interleaved rounds, best
 * kept, every way checked first to give the one-liner's texts; then the
 * one-liner and the decode loop on each size class of the set.
 *
 * usage: java -cp zelkimport-VERSION.jar benchmarks/JavaBulk.java DATA_FILE [ROUNDS]
 * (benchmarks/java_bulk.sh makes the data file and runs it)
 */
public class JavaBulk {
    interface Way {
        String[] run(List<String> values) throws Exception;
    }

    /** The one-liner a user writes: a fresh Inflater a value, the output grown as it fills. */
    static String oneLiner(String packed) throws DataFormatException {
        byte[] hex = HexFormat.of().parseHex(packed);
        byte[] stream = new byte[hex.length + 2];
        stream[0] = 0x78;
        stream[1] = (byte) 0x9C;
        System.arraycopy(hex, 0, stream, 2, hex.length);
        Inflater inflater = new Inflater();
        try {
            inflater.setInput(stream);
            byte[] out = new byte[Math.max(64, 4 * stream.length)];
            int n = 0;
            while (!inflater.finished()) {
                if (n == out.length) {
                    out = java.util.Arrays.copyOf(out, 2 * out.length);
                }
                int got = inflater.inflate(out, n, out.length - n);
                if (got == 0 && (inflater.needsInput() || inflater.needsDictionary())) {
                    throw new DataFormatException("cut short");
                }
                n += got;
            }
            return new String(out, 0, n, StandardCharsets.UTF_16LE);
        } finally {
            inflater.end();
        }
    }

    static String[] oneLinerLoop(List<String> values) throws DataFormatException {
        String[] out = new String[values.size()];
        for (int i = 0; i < out.length; i++) {
            out[i] = oneLiner(values.get(i));
        }
        return out;
    }

    static String[] decodeLoop(List<String> values) {
        String[] out = new String[values.size()];
        for (int i = 0; i < out.length; i++) {
            out[i] = ZelkImport.decode(values.get(i));
        }
        return out;
    }

    static String[] decodeAll(List<String> values) {
        return ZelkImport.decodeAll(values).toArray(new String[0]);
    }

    /** Best wall time of `rounds`, in seconds, of each way, the ways taking turns. */
    static double[] best(List<String> values, Way[] ways, int rounds) throws Exception {
        double[] best = new double[ways.length];
        java.util.Arrays.fill(best, Double.MAX_VALUE);
        for (int r = 0; r < rounds; r++) {
            for (int w = 0; w < ways.length; w++) {
                long t0 = System.nanoTime();
                String[] out = ways[w].run(values);
                double s = (System.nanoTime() - t0) / 1e9;
                if (out.length != values.size()) {
                    throw new AssertionError("a way lost values");
                }
                best[w] = Math.min(best[w], s);
            }
        }
        return best;
    }

    public static void main(String[] args) throws Exception {
        List<String> values = new ArrayList<>(Files.readAllLines(Path.of(args[0]), StandardCharsets.US_ASCII));
        values.removeIf(String::isEmpty);
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 5;
        long digits = values.stream().mapToLong(String::length).sum();
        int cores = Runtime.getRuntime().availableProcessors();
        System.out.printf(Locale.ROOT, "%,d values, %.1f MB of packed text, %d processors, Java %s, zelkimport %s%n",
                values.size(), digits / 1e6, cores, System.getProperty("java.version"), ZelkImport.version());

        String[] expected = oneLinerLoop(values);
        if (!java.util.Arrays.equals(expected, decodeLoop(values)) || !java.util.Arrays.equals(expected, decodeAll(values))) {
            throw new AssertionError("a way gives other texts than the one-liner");
        }

        String[] names = {"one-liner loop (Inflater)", "decode in a loop", "decodeAll, jobs=0 (" + cores + " threads)"};
        Way[] ways = {JavaBulk::oneLinerLoop, JavaBulk::decodeLoop, JavaBulk::decodeAll};
        double[] t = best(values, ways, rounds);
        System.out.println();
        System.out.println("| way | wall | values/s | against the one-liner |");
        System.out.println("| --- | ---: | ---: | ---: |");
        for (int w = 0; w < ways.length; w++) {
            System.out.printf(Locale.ROOT, "| %s | %.3f s | %.2f M | %.2f× |%n",
                    names[w], t[w], values.size() / t[w] / 1e6, t[0] / t[w]);
        }
        System.out.printf(Locale.ROOT, "%ndecode loop: %.2f × the one-liner (target 3 ×); decodeAll: %.2f × "
                + "the one-liner's single-thread rate, %.2f × the %d processors (target 0.5 ×)%n",
                t[0] / t[1], t[0] / t[2], t[0] / t[2] / cores, cores);

        // By size: the set's values in classes of packed digits, per value.
        int[] bounds = {40, 80, 160, 320, 600, 1200, 6000, Integer.MAX_VALUE};
        System.out.println();
        System.out.println("| packed digits | values | one-liner | decode | against the one-liner |");
        System.out.println("| --- | ---: | ---: | ---: | ---: |");
        int low = 1;
        for (int high : bounds) {
            final int lo = low;
            final int hi = high;
            List<String> part = new ArrayList<>();
            for (String v : values) {
                if (v.length() >= lo && v.length() <= hi) {
                    part.add(v);
                }
            }
            if (!part.isEmpty()) {
                double[] p = best(part, new Way[] {JavaBulk::oneLinerLoop, JavaBulk::decodeLoop}, rounds);
                System.out.printf(Locale.ROOT, "| %s | %,d | %s | %s | %.2f× |%n",
                        hi == Integer.MAX_VALUE ? "over " + (lo - 1) : lo + "-" + hi, part.size(),
                        perValue(p[0], part.size()), perValue(p[1], part.size()), p[0] / p[1]);
            }
            low = high + 1;
        }
    }

    static String perValue(double seconds, int n) {
        double ns = seconds / n * 1e9;
        return ns >= 1000 ? String.format(Locale.ROOT, "%.2f µs", ns / 1000) : String.format(Locale.ROOT, "%.0f ns", ns);
    }
}
