package org.zelkimport;

import java.util.OptionalInt;

/**
 * A value that has no text. Its message is the one every ZelkImport front
 * end gives for the reason; {@link #reason()} says which, for programs.
 */
public class ZelkDecodeException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** Why the value has no text. */
    private final Reason reason;
    /** Where the reason points, in UTF-16 units. */
    private final long at;
    /** The value's index in a batch, or -1. */
    private final long index;

    /** Made by the native code only: its reason number, message, position and batch index. */
    ZelkDecodeException(int reason, String message, long at, long index) {
        super(message);
        this.reason = Reason.of(reason);
        this.at = at;
        this.index = index;
    }

    /**
     * Why the value has no text.
     *
     * @return the reason
     */
    public Reason reason() {
        return reason;
    }

    /**
     * Where the reason points in the value, in UTF-16 units from 0, for
     * {@link Reason#HOLDS_U_0000} (the U+0000); 0 for the other reasons.
     *
     * @return the unit
     */
    public long at() {
        return at;
    }

    /**
     * The failing value's position in the list given to
     * {@link ZelkImport#decodeAll(java.util.List, DecodeOptions)}.
     *
     * @return its index, or empty for a single value
     */
    public OptionalInt index() {
        return index < 0 ? OptionalInt.empty() : OptionalInt.of((int) index);
    }
}
