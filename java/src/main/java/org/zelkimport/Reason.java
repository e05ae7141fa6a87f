package org.zelkimport;

/**
 * Why a value has no text, or what a text leaves out: the library's reasons,
 * each constant named by the library's code for it (an identifier that is
 * never reworded) and standing for the same number. {@link ZelkDecodeException#reason()} gives one.
 */
public enum Reason {
    /** Not a valid packed text, where nothing finer is known. */
    NOT_A_VALID_PACKED_TEXT(1),
    /** No digits at all. */
    EMPTY(2),
    /** The digits spell bytes that are no deflate stream. */
    DAMAGED_STREAM(3),
    /** The stream is whole, but its checksum is not its text's. */
    CHECKSUM_MISMATCH(4),
    /** The stream ends before it is complete. */
    CUT_SHORT(5),
    /** It inflates to more than 10 x (n + 2) bytes for its n packed bytes. */
    PAST_THE_CAPACITY(6),
    /** Over the library's size limit. */
    OVER_THE_SIZE_LIMIT(7),
    /** The value holds U+0000 ({@link ZelkDecodeException#at()} says where). */
    HOLDS_U_0000(8),
    /** Bytes that are not UTF-8 (a surface that reads bytes). */
    NOT_VALID_UTF_8(9),
    /** A byte above 0x7F where ASCII was asked for (a surface that reads bytes). */
    BYTES_THAT_ARE_NOT_ASCII(10),
    /** A text with an unpaired surrogate, where UTF-8 was asked for. */
    UNPAIRED_SURROGATE(11),
    /** No packed form of this text is accepted. */
    TOO_LONG_TO_PACK(12),
    /** No memory: the only reason worth a retry. */
    OUT_OF_MEMORY(13),
    /** Packed bytes after the stream's end that are not white space. */
    BYTES_AFTER_THE_STREAM_S_END(14),
    /** Inflated units after the zero unit that ends the text. */
    UNITS_AFTER_A_ZERO_UNIT(15),
    /** An odd last inflated byte, kept as a character. */
    ODD_INFLATED_BYTE(16),
    /** The command-line tool's: a value over its size limit. */
    LONGER_THAN_MAX_VALUE_SIZE(17),
    /** The command-line tool's: a JSON field that is not a string. */
    NOT_A_JSON_STRING(18),
    /** The command-line tool's: a JSON line that is not an object. */
    NOT_A_JSON_OBJECT(19),
    /** The command-line tool's: a record without the column asked for. */
    NO_SUCH_COLUMN_IN_THIS_RECORD(20),
    /** The command-line tool's: an object without the field asked for. */
    NO_SUCH_FIELD_IN_THIS_RECORD(21),
    /** The call was stopped. */
    INTERRUPTED(22),
    /** An argument the library refuses. */
    BAD_ARGUMENT(23),
    /** The host cannot hold a character of the text. */
    NOT_IN_THE_ENCODING(24),
    /** A number this release of the Java package does not know (a newer native library). */
    UNKNOWN(-1);

    private static final Reason[] BY_CODE = new Reason[NOT_IN_THE_ENCODING.code + 1];

    static {
        for (Reason r : values()) {
            if (r.code > 0) {
                BY_CODE[r.code] = r;
            }
        }
    }

    /** By the library's names, which its explanations give. */
    private static volatile java.util.Map<String, Reason> byName;

    private final int code;

    Reason(int code) {
        this.code = code;
    }

    /**
     * The library's number for this reason.
     *
     * @return the number, or {@code -1} for {@link #UNKNOWN}
     */
    public int code() {
        return code;
    }

    /**
     * The library's short name for this reason ("checksum mismatch"), as
     * every front end gives it.
     *
     * @return the name
     */
    public String reasonName() {
        return Native.reasonName(code);
    }

    /**
     * The reason of a library number.
     *
     * @param code the library's number
     * @return its reason, or {@link #UNKNOWN}
     */
    public static Reason of(int code) {
        return code > 0 && code < BY_CODE.length && BY_CODE[code] != null ? BY_CODE[code] : UNKNOWN;
    }

    /** The reason the library names so ("checksum mismatch"), by the library's own table. */
    static Reason named(String name) {
        java.util.Map<String, Reason> m = byName;
        if (m == null) {
            m = new java.util.HashMap<>();
            for (Reason r : values()) {
                if (r != UNKNOWN) {
                    m.put(r.reasonName(), r);
                }
            }
            byName = m;
        }
        return m.getOrDefault(name, UNKNOWN);
    }

    /**
     * Whether this is one of the kinds of "not a valid packed text"
     * ({@link #NOT_A_VALID_PACKED_TEXT} to {@link #PAST_THE_CAPACITY}).
     *
     * @return true for a fault of the packed text itself
     */
    public boolean isPackedTextFault() {
        return code >= NOT_A_VALID_PACKED_TEXT.code && code <= PAST_THE_CAPACITY.code;
    }
}
