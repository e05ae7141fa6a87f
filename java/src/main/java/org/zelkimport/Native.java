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

    /** Decodes packed[from, to) into out[from, to) on the library's batch decoder. */
    static native void decodeAll(String[] packed, String[] out, int from, int to, int jobs,
            boolean stopAtFailure);

    static native String encode(String text, int level);

    static native String explain(String packed);
}
