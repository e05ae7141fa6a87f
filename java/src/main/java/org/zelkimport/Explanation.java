package org.zelkimport;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/**
 * What a packed text is and, for one that fails, exactly why: the fields
 * of {@code zelkimport explain --json}, by the same names in camel case. A
 * field the command-line tool writes as {@code null} (one that says nothing
 * for this verdict) is {@code null} here. Units and bytes count from 0.
 *
 * @param verdict whether the value decodes, decodes leaving something out, or fails
 * @param reason why it fails, or null for one that decodes
 * @param detail the inflater's own words for where it stopped, or null
 * @param packedUnits the packed text's length in UTF-16 units
 * @param packedBytes the packed bytes its digit pairs spell
 * @param capacity the most bytes it may inflate to, 10 x (n + 2)
 * @param inflatedBytes the bytes it inflated to (for a failed one: before the fault)
 * @param streamBytes the packed bytes the stream took
 * @param textUnits the text's length in UTF-16 units
 * @param ratio inflated bytes over packed bytes, to two decimals
 * @param readBytes the packed bytes read before the fault
 * @param atByte the packed byte where inflation stopped
 * @param atUnit the unit of the packed text where that byte's digits start
 * @param excessBytes how far past the capacity it inflated
 * @param excessAtLeast whether {@code excessBytes} is a lower bound
 * @param salvageUnits the text units inflated before the fault
 * @param specialPairs how many digit pairs were not two plain digits
 * @param pairRule the rule the first such pair fell under
 * @param pairAtUnit where that pair starts
 * @param pairUnits the units of that pair
 * @param warnings what a valid value's text leaves out, in order
 */
public record Explanation(
        Verdict verdict,
        Reason reason,
        String detail,
        Long packedUnits,
        Long packedBytes,
        Long capacity,
        Long inflatedBytes,
        Long streamBytes,
        Long textUnits,
        Double ratio,
        Long readBytes,
        Long atByte,
        Long atUnit,
        Long excessBytes,
        Boolean excessAtLeast,
        Long salvageUnits,
        Long specialPairs,
        String pairRule,
        Long pairAtUnit,
        List<Long> pairUnits,
        List<Warning> warnings) {

    /** Whether a value decodes. */
    public enum Verdict {
        /** It decodes, and its text leaves nothing out. */
        VALID,
        /** It decodes, but its text leaves something out ({@link Explanation#warnings()}). */
        WARNING,
        /** It has no text ({@link Explanation#reason()}). */
        FAILED
    }

    /**
     * Something a valid value's text leaves out.
     *
     * @param reason what: {@link Reason#BYTES_AFTER_THE_STREAM_S_END},
     *     {@link Reason#UNITS_AFTER_A_ZERO_UNIT}
     *     or {@link Reason#ODD_INFLATED_BYTE}
     * @param bytes the packed bytes after the stream's end, or null
     * @param atByte the packed byte they start at, or null
     * @param units the inflated units after the zero unit that ends the text, or null
     * @param atUnit that zero unit, or null
     * @param oddByte the odd last byte kept as a character (the JSON's {@code byte}), or null
     */
    public record Warning(Reason reason, Long bytes, Long atByte, Long units, Long atUnit,
            Long oddByte) {}

    /** Fills the record from the library's JSON object. */
    @SuppressWarnings("unchecked")
    static Explanation fromJson(String json) {
        Map<String, Object> m = (Map<String, Object>) Json.parse(json);
        List<Warning> warnings = new ArrayList<>();
        for (Object o : (List<Object>) m.get("warnings")) {
            Map<String, Object> w = (Map<String, Object>) o;
            warnings.add(new Warning(reasonNamed(w.get("reason")), number(w, "bytes"),
                    number(w, "at_byte"), number(w, "units"), number(w, "at_unit"), number(w, "byte")));
        }
        List<Long> pairUnits = null;
        if (m.get("pair_units") != null) {
            pairUnits = new ArrayList<>();
            for (Object u : (List<Object>) m.get("pair_units")) {
                pairUnits.add((Long) u);
            }
            pairUnits = Collections.unmodifiableList(pairUnits);
        }
        Object ratio = m.get("ratio");
        return new Explanation(
                Verdict.valueOf(((String) m.get("verdict")).toUpperCase(java.util.Locale.ROOT)),
                reasonNamed(m.get("reason")), (String) m.get("detail"),
                number(m, "packed_units"), number(m, "packed_bytes"), number(m, "capacity"),
                number(m, "inflated_bytes"), number(m, "stream_bytes"), number(m, "text_units"),
                ratio == null ? null : ((Number) ratio).doubleValue(),
                number(m, "read_bytes"), number(m, "at_byte"), number(m, "at_unit"),
                number(m, "excess_bytes"), (Boolean) m.get("excess_at_least"),
                number(m, "salvage_units"), number(m, "special_pairs"), (String) m.get("pair_rule"),
                number(m, "pair_at_unit"), pairUnits, Collections.unmodifiableList(warnings));
    }

    private static Long number(Map<String, Object> m, String key) {
        return (Long) m.get(key);
    }

    private static Reason reasonNamed(Object name) {
        return name == null ? null : Reason.named((String) name);
    }
}
