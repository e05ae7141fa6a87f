// What zelk_explain16 says of a value, read from the core's JSON: the same
// members as `zelkimport explain --json` (less the tool's record number),
// each a property named as .NET names them.
using System.Collections.Generic;
using System.Runtime.Serialization;

namespace Zelk
{
    /// <summary>What a value is and, for one that fails, exactly why: the
    /// fields of <c>zelkimport explain --json</c>. Units and bytes count from
    /// 0; a field that does not apply to the value is null.</summary>
    [DataContract]
    public sealed class Explanation
    {
        /// <summary>"valid", "warning" (it decodes, but its text leaves
        /// something out) or "failed".</summary>
        [DataMember(Name = "verdict")] public string Verdict { get; private set; }

        /// <summary>Why it failed: the reason's name ("checksum mismatch"), as
        /// <see cref="ZelkDecodeException.ReasonName"/> gives it.</summary>
        [DataMember(Name = "reason")] public string Reason { get; private set; }

        /// <summary>The inflater's own words for where the stream went wrong.</summary>
        [DataMember(Name = "detail")] public string Detail { get; private set; }

        /// <summary>The value's length in UTF-16 units.</summary>
        [DataMember(Name = "packed_units")] public long? PackedUnits { get; private set; }

        /// <summary>The packed bytes its digit pairs spell.</summary>
        [DataMember(Name = "packed_bytes")] public long? PackedBytes { get; private set; }

        /// <summary>The most bytes it may inflate to, 10 x (n + 2).</summary>
        [DataMember(Name = "capacity")] public long? Capacity { get; private set; }

        /// <summary>The bytes inflated (up to where inflation stopped).</summary>
        [DataMember(Name = "inflated_bytes")] public long? InflatedBytes { get; private set; }

        /// <summary>The packed bytes the stream takes, its checksum included.</summary>
        [DataMember(Name = "stream_bytes")] public long? StreamBytes { get; private set; }

        /// <summary>The decoded text's length in UTF-16 units.</summary>
        [DataMember(Name = "text_units")] public long? TextUnits { get; private set; }

        /// <summary>Packed bytes to text bytes.</summary>
        [DataMember(Name = "ratio")] public double? Ratio { get; private set; }

        /// <summary>For a value that decodes but is refused: the text unit
        /// where its reason points.</summary>
        [DataMember(Name = "refused_at")] public long? RefusedAt { get; private set; }

        /// <summary>The packed bytes the inflater read before it stopped.</summary>
        [DataMember(Name = "read_bytes")] public long? ReadBytes { get; private set; }

        /// <summary>The packed byte where it went wrong.</summary>
        [DataMember(Name = "at_byte")] public long? AtByte { get; private set; }

        /// <summary>The unit of the value where that byte's digits stand.</summary>
        [DataMember(Name = "at_unit")] public long? AtUnit { get; private set; }

        /// <summary>The bytes past the capacity.</summary>
        [DataMember(Name = "excess_bytes")] public long? ExcessBytes { get; private set; }

        /// <summary>Whether <see cref="ExcessBytes"/> is a lower bound.</summary>
        [DataMember(Name = "excess_at_least")] public bool? ExcessAtLeast { get; private set; }

        /// <summary>The units of text inflated before the failure.</summary>
        [DataMember(Name = "salvage_units")] public long? SalvageUnits { get; private set; }

        /// <summary>The digit pairs not read as two plain digits.</summary>
        [DataMember(Name = "special_pairs")] public long? SpecialPairs { get; private set; }

        /// <summary>The rule that read the first such pair ("a non-digit", ...).</summary>
        [DataMember(Name = "pair_rule")] public string PairRule { get; private set; }

        /// <summary>The unit where that pair starts.</summary>
        [DataMember(Name = "pair_at_unit")] public long? PairAtUnit { get; private set; }

        /// <summary>That pair's two units.</summary>
        [DataMember(Name = "pair_units")] public int[] PairUnits { get; private set; }

        /// <summary>What the text leaves out, in order.</summary>
        [DataMember(Name = "warnings")] public List<ExplanationWarning> Warnings { get; private set; }

        /// <summary>The JSON object the core wrote, as it wrote it (ASCII).</summary>
        public string Json { get; internal set; }
    }

    /// <summary>One thing a decoded text leaves out.</summary>
    [DataContract]
    public sealed class ExplanationWarning
    {
        /// <summary>Its reason's name ("bytes after the stream's end", ...).</summary>
        [DataMember(Name = "reason")] public string Reason { get; private set; }

        /// <summary>How many packed bytes are left out.</summary>
        [DataMember(Name = "bytes")] public long? Bytes { get; private set; }

        /// <summary>The first of them.</summary>
        [DataMember(Name = "at_byte")] public long? AtByte { get; private set; }

        /// <summary>The odd last inflated byte.</summary>
        [DataMember(Name = "byte")] public int? Byte { get; private set; }

        /// <summary>How many units are left out.</summary>
        [DataMember(Name = "units")] public long? Units { get; private set; }

        /// <summary>The first of them.</summary>
        [DataMember(Name = "at_unit")] public long? AtUnit { get; private set; }
    }
}
