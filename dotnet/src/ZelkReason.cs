// The core's reasons, by the numbers zelk_core.h gives them; their words
// come from the core (ZelkDecodeException.Message, .Code, .ReasonName).
namespace Zelk
{
    /// <summary>Why a value has no text, or what its text leaves out: the
    /// reasons of the ZelkImport core, with the core's own numbers, which
    /// never change.</summary>
    public enum ZelkReason
    {
        /// <summary>No failure.</summary>
        Ok = 0,
        /// <summary>Not a valid packed text, without a finer kind.</summary>
        NotPacked = 1,
        /// <summary>The value holds no digits at all.</summary>
        Empty = 2,
        /// <summary>The digits spell bytes that are no deflate stream.</summary>
        DamagedStream = 3,
        /// <summary>The stream is whole, but its checksum is not its text's.</summary>
        ChecksumMismatch = 4,
        /// <summary>The stream ends before it is complete.</summary>
        CutShort = 5,
        /// <summary>The stream inflates to more than 10 x (n + 2) bytes.</summary>
        PastCapacity = 6,
        /// <summary>The value is over the library's size limit.</summary>
        TooLong = 7,
        /// <summary>The value holds U+0000 (its position is in
        /// <see cref="ZelkDecodeException.Position"/>).</summary>
        HoldsNul = 8,
        /// <summary>Bytes that are not UTF-8 (not said of a .NET string).</summary>
        NotUtf8 = 9,
        /// <summary>Bytes that are not ASCII (not said of a .NET string).</summary>
        NotAscii = 10,
        /// <summary>An unpaired surrogate where UTF-8 is wanted (not said of a
        /// .NET string, which holds one as it is).</summary>
        LoneSurrogate = 11,
        /// <summary>No packed form of the text can be read back.</summary>
        CannotPack = 12,
        /// <summary>Memory could not be had: the only reason worth a retry.</summary>
        NoMemory = 13,
        /// <summary>A warning: packed bytes after the stream's end.</summary>
        BytesAfterEnd = 14,
        /// <summary>A warning: inflated units after the zero unit that ends the text.</summary>
        UnitsAfterZero = 15,
        /// <summary>A warning: an odd last inflated byte, kept as a character.</summary>
        OddByte = 16,
        /// <summary>The command-line tool's: a value longer than its --max-value-size.</summary>
        OverValueSize = 17,
        /// <summary>The command-line tool's: a JSON Lines field that is not a string.</summary>
        NotJsonString = 18,
        /// <summary>The command-line tool's: a JSON Lines record that is not an object.</summary>
        NotJsonObject = 19,
        /// <summary>The command-line tool's: a record without the column.</summary>
        NoSuchColumn = 20,
        /// <summary>The command-line tool's: a record without the field.</summary>
        NoSuchField = 21,
        /// <summary>The call was stopped before it finished.</summary>
        Stopped = 22,
        /// <summary>An argument the core cannot take.</summary>
        BadArgument = 23,
        /// <summary>A host's encoding cannot hold a character of the text.</summary>
        NotInEncoding = 24,
    }
}
