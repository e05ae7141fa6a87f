package org.zelkimport;

import java.util.Arrays;
import java.util.Collections;
import java.util.Iterator;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;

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
     * alone has more) go to the native batch decoder at a time: enough that
     * starting its threads is paid once for many values, few enough that the
     * slice's copy of them and its results stay small beside the values.
     */
    private static final int SLICE_VALUES = 65536;
    private static final int SLICE_UNITS = 1 << 22;

    /**
     * The values of one slice one after another in one char[], each followed
     * by a zero unit (so the native side's one copy of them is read where it
     * is), and where each ends (-1: no value).
     */
    private static final class Slice {
        private char[] units = new char[1024];
        private int used;
        private final int[] ends;
        private int from;
        private int n;

        Slice(int values) {
            this.ends = new int[values];
        }

        /** Takes values from {@code source} until the slice is full or the source is done. */
        void fill(Source source) {
            from = source.taken;
            n = 0;
            used = 0;
            while (n < ends.length && source.hasNext()) {
                CharSequence p = source.peek();
                if (p == null) {
                    ends[n++] = -1;
                    source.take();
                    continue;
                }
                String s = p.toString();
                int length = s.length();
                if (n > 0 && used + (long) length + 1 > SLICE_UNITS) {
                    return;
                }
                if (used + (long) length + 1 > units.length) {
                    // Doubled, but not past what a slice holds unless one value needs more:
                    // sixteen threads' slices at once must fit a modest heap.
                    long grown = Math.max(Math.min(2L * units.length, SLICE_UNITS),
                                          used + (long) length + 1);
                    if (grown > Integer.MAX_VALUE - 8) {
                        throw new OutOfMemoryError("ZelkImport: the value is too long for a Java array");
                    }
                    units = Arrays.copyOf(units, (int) grown);
                }
                s.getChars(0, length, units, used);
                used += length;
                ends[n++] = used;
                units[used++] = 0;
                source.take();
            }
        }

        /** Decodes the slice: its texts, to be made into strings by {@link Texts#make}. */
        Texts decode(int jobs, boolean stop) {
            int[] lengths = new int[n];
            char[] texts = Native.decodeAll(units, used, ends, n, lengths, from, jobs, stop);
            return new Texts(texts, lengths, from);
        }
    }

    /** A slice's texts one after another, each one's length (-1: none) and where the slice starts. */
    private record Texts(char[] units, int[] lengths, int from) {
        void make(String[] out) {
            int at = 0;
            for (int i = 0; i < lengths.length; i++) {
                if (lengths[i] >= 0) {
                    out[from + i] = new String(units, at, lengths[i]);
                    at += lengths[i];
                }
            }
        }
    }

    /** The list's values in order, one looked at before it is taken. */
    private static final class Source {
        private final Iterator<? extends CharSequence> values;
        private CharSequence next;
        private boolean held;
        int taken;

        Source(List<? extends CharSequence> list) {
            this.values = list.iterator();
        }

        boolean hasNext() {
            return held || values.hasNext();
        }

        CharSequence peek() {
            if (!held) {
                next = values.next();
                held = true;
            }
            return next;
        }

        void take() {
            held = false;
            next = null;
            taken++;
        }
    }

    private static final ThreadLocal<Native.Room> ROOM = new ThreadLocal<>() {
        @Override
        protected Native.Room initialValue() {
            return new Native.Room();
        }
    };

    private ZelkImport() {}

    /** One value's text, or with {@code raise} false null for one that has none. */
    private static String decode(CharSequence packed, boolean raise) {
        Native.Room room = ROOM.get();
        int n = Native.decode(packed.toString(), room, raise);
        if (n >= 0) {
            return new String(room.units, 0, n);
        }
        String text = room.text;
        room.text = null;
        return text;
    }

    /**
     * Waits for a step run on another thread; with {@code raise}, throws
     * what it threw (an unchecked exception or an error, as it was).
     */
    private static void settle(CompletableFuture<Void> step, boolean raise) {
        if (step == null) {
            return;
        }
        try {
            step.join();
        } catch (CompletionException e) {
            if (!raise) {
                return;
            }
            if (e.getCause() instanceof RuntimeException r) {
                throw r;
            }
            if (e.getCause() instanceof Error r) {
                throw r;
            }
            throw e;
        }
    }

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
        return decode(packed, true);
    }

    /**
     * Decodes one packed text, with no exception for one that has no text.
     *
     * @param packed the packed text
     * @return its text, or empty if it has none
     * @throws NullPointerException if {@code packed} is null
     */
    public static Optional<String> tryDecode(CharSequence packed) {
        return Optional.ofNullable(decode(packed, false));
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
        boolean stop = options.failures() == DecodeOptions.Failures.THROW;
        int values = Math.min(out.length, SLICE_VALUES);
        Source source = new Source(packed);
        Slice slice = new Slice(values);
        Slice spare = new Slice(values);
        slice.fill(source);
        // The calling thread's own work, beside the library's threads that
        // decode, is copying a slice's values and making the strings of its
        // texts. With more than one thread, both go to other threads: the
        // next slice is copied, and the last one's strings made, while this
        // one decodes (each step one at a time and in order, so the list is
        // read as a loop over it would read it).
        boolean ahead = options.jobs() != 1;
        CompletableFuture<Void> making = null;
        try {
            while (slice.n > 0) {
                Slice next = spare;
                CompletableFuture<Void> filling = ahead && source.hasNext()
                        ? CompletableFuture.runAsync(() -> next.fill(source)) : null;
                Texts texts;
                try {
                    texts = slice.decode(options.jobs(), stop);
                } finally {
                    settle(filling, false);
                }
                settle(filling, true);
                if (filling == null) {
                    next.fill(source);
                }
                settle(making, true);
                making = null;
                if (ahead) {
                    making = CompletableFuture.runAsync(() -> texts.make(out));
                } else {
                    texts.make(out);
                }
                spare = slice;
                slice = next;
            }
            settle(making, true);
            making = null;
        } finally {
            settle(making, false);
        }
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
