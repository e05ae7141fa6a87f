package org.zelkimport;

import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.Optional;

/**
 * Reads packed text back into text: hexadecimal digits spelling a zlib
 * stream whose two header bytes were left out, which inflates to UTF-16LE
 * text. The sample {@code 4B64486248660000049A0127} is {@code abc}.
 *
 * <p>Strings go to the native library and come back as the UTF-16 units
 * they are: a text's lone surrogates are kept as they are. Every method may
 * be called from any number of threads at once ({@code
 * values.parallelStream().map(ZelkImport::decode)}); the library keeps no
 * state between calls. Running out of native memory is an
 * {@link OutOfMemoryError}.
 */
public final class ZelkImport {
    /** The level {@link #encode(CharSequence)} uses, as {@code zelkimport encode} does. */
    public static final int DEFAULT_LEVEL = 6;

    /**
     * How many values (and at most how many of their units, unless one value
     * alone has more) go to the native batch decoder at a time: enough for
     * every thread's pieces, few enough that the slice's copy of them and
     * its results stay in the processors' caches and the C library's heap
     * reuses their blocks from one slice to the next.
     */
    private static final int SLICE_VALUES = 8192;
    private static final int SLICE_UNITS = 1 << 22;

    /**
     * The values of one slice as one string and where each ends (-1: no
     * value), which the native side copies in one step; their texts come
     * back one after another in one array, the strings made here.
     */
    private static final class Slice {
        private final String[] out;
        private final int jobs;
        private final boolean stop;
        private final StringBuilder units = new StringBuilder();
        private final int[] ends;
        private final int[] lengths;
        private int from;
        private int n;

        Slice(String[] out, DecodeOptions options) {
            this.out = out;
            this.jobs = options.jobs();
            this.stop = options.failures() == DecodeOptions.Failures.THROW;
            this.ends = new int[Math.min(out.length, SLICE_VALUES)];
            this.lengths = new int[ends.length];
        }

        void add(CharSequence p) {
            if (n == ends.length || (p != null && n > 0 && units.length() + (long) p.length() > SLICE_UNITS)) {
                flush();
            }
            if (p != null) {
                units.append(p);
            }
            ends[n++] = p == null ? -1 : units.length();
        }

        void flush() {
            if (n > 0) {
                char[] texts = Native.decodeAll(units.toString(), ends, n, lengths, from, jobs, stop);
                int at = 0;
                for (int i = 0; i < n; i++) {
                    if (lengths[i] >= 0) {
                        out[from + i] = new String(texts, at, lengths[i]);
                        at += lengths[i];
                    }
                }
            }
            from += n;
            n = 0;
            units.setLength(0);
        }
    }

    private ZelkImport() {}

    /**
     * Decodes one packed text.
     *
     * @param packed the packed text
     * @return its text
     * @throws ZelkDecodeException if it has none (a U+0000 in it is {@link Reason#HOLDS_U_0000}
     *     at its unit)
     * @throws NullPointerException if {@code packed} is null
     */
    public static String decode(CharSequence packed) {
        return Native.decode(packed.toString(), true);
    }

    /**
     * Decodes one packed text, with no exception for one that has no text.
     *
     * @param packed the packed text
     * @return its text, or empty if it has none
     * @throws NullPointerException if {@code packed} is null
     */
    public static Optional<String> tryDecode(CharSequence packed) {
        return Optional.ofNullable(Native.decode(packed.toString(), false));
    }

    /**
     * Decodes a list of packed texts on the library's batch decoder, on one
     * thread per processor, a value that has no text (and a null element)
     * giving null.
     *
     * @param packed the packed texts
     * @return their texts, in the same order
     * @throws NullPointerException if {@code packed} is null
     */
    public static List<String> decodeAll(List<? extends CharSequence> packed) {
        return decodeAll(packed, DecodeOptions.DEFAULT);
    }

    /**
     * Decodes a list of packed texts on the library's batch decoder. A null
     * element is no value and gives null whatever the options say.
     *
     * @param packed the packed texts
     * @param options the number of threads, and what a value that has no text becomes
     * @return their texts, in the same order (an unmodifiable list)
     * @throws ZelkDecodeException with {@link DecodeOptions.Failures#THROW}, for the first
     *     value in list order that has no text, its {@link ZelkDecodeException#index()} the
     *     value's index
     * @throws NullPointerException if {@code packed} or {@code options} is null
     */
    public static List<String> decodeAll(List<? extends CharSequence> packed, DecodeOptions options) {
        Objects.requireNonNull(options, "options");
        String[] out = new String[packed.size()];
        Slice slice = new Slice(out, options);
        for (CharSequence p : packed) {
            slice.add(p);
        }
        slice.flush();
        return Collections.unmodifiableList(Arrays.asList(out));
    }

    /**
     * Makes the packed text of a text at the default level, byte for byte
     * what {@code zelkimport encode} writes: upper-case digits that decode
     * back to the same text (lone surrogates included).
     *
     * @param text the text
     * @return its packed text
     * @throws IllegalArgumentException if the text holds U+0000 (decoding would stop there),
     *     or is too long for a packed text
     * @throws NullPointerException if {@code text} is null
     */
    public static String encode(CharSequence text) {
        return encode(text, DEFAULT_LEVEL);
    }

    /**
     * Makes the packed text of a text, byte for byte what
     * {@code zelkimport encode --level LEVEL} writes.
     *
     * @param text the text
     * @param level 0 (stored) to 9 (smallest)
     * @return its packed text
     * @throws IllegalArgumentException if the level is not 0 to 9, or the text holds U+0000,
     *     or is too long for a packed text
     * @throws NullPointerException if {@code text} is null
     */
    public static String encode(CharSequence text, int level) {
        return Native.encode(text.toString(), level);
    }

    /**
     * Says what a packed text is and, for one that fails, exactly why: the
     * fields {@code zelkimport explain --json} writes.
     *
     * @param packed the packed text
     * @return the explanation
     * @throws NullPointerException if {@code packed} is null
     */
    public static Explanation explain(CharSequence packed) {
        return Explanation.fromJson(Native.explain(packed.toString()));
    }

    /**
     * The native library's release, such as {@code 1.1.0}.
     *
     * @return the version
     */
    public static String version() {
        return Native.version();
    }
}
