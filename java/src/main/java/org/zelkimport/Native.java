package org.zelkimport;

/**
 * The native methods (java/native/zelk_jni.c). Loading this class loads
 * the library, once.
 */
final class Native {
    static {
        NativeLibrary.load();
    }

    private Native() {}

    static native String version();

    static native String reasonCode(int reason);

    static native String reasonName(int reason);

    static native int reasonCount();

    /**
     * A thread's room for decode's texts, kept from call to call: the
     * native side writes a text's units into {@code units} (making it larger
     * when they do not fit), or puts one too long to keep room for in
     * {@code text}.
     */
    static final class Room {
        char[] units;
        String text;
    }

    /**
     * Decodes one value: returns its text's length, the text in
     * room.units; -2 for a text in room.text; -1, with {@code raise}
     * false, for a value that has none.
     */
    static native int decode(String packed, Room room, boolean raise);

    /**
     * Decodes `count` values on the library's batch decoder: value i is
     * units[start, ends[i]), where start is one past the end of the value
     * before it (whose end holds a zero unit), or none when ends[i] is -1.
     * Reads units[0, used). Returns the texts one after another; lengths[i]
     * is each one's length, -1 for none. A failure thrown names its index as
     * from + i.
     */
    static native char[] decodeAll(char[] units, int used, int[] ends, int count, int[] lengths, int from,
            int jobs, boolean stopAtFailure);

    static native String encode(String text, int level);

    static native String explain(String packed);
}
