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

    /** The text, or with {@code raise} false null for a value that has none. */
    static native String decode(String packed, boolean raise);

    /**
     * Decodes `count` values on the library's batch decoder: value i is
     * units[ends[i - 1], ends[i]), or none when ends[i] is -1. Returns the
     * texts one after another; lengths[i] is each one's length, -1 for none.
     * A failure thrown names its index as from + i.
     */
    static native char[] decodeAll(String units, int[] ends, int count, int[] lengths, int from, int jobs,
            boolean stopAtFailure);

    static native String encode(String text, int level);

    static native String explain(String packed);
}
