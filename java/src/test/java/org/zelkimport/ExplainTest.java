package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.lang.reflect.RecordComponent;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import org.junit.jupiter.api.Test;

/** explain's record holds, field for field, what zelkimport explain --json writes. */
class ExplainTest {
    /** The case table, and values that warn, stop at a pair rule, or overflow. */
    static List<String> values() {
        List<String> values = new ArrayList<>();
        Cases.all().forEach(c -> values.add(c.packed));
        String sample = "4B64486248660000049A0127";
        values.add(sample + "DEADBEEF");
        values.add(sample + "  ");
        values.add("4B6448624866000x049A0127");
        values.add(ZelkImport.encode("x".repeat(100_000)));
        values.add(ZelkImport.encode("x".repeat(100_000)).substring(0, 300));
        return values;
    }

    @Test
    void fieldForFieldAsTheCommandLineHostWritesIt() {
        List<String> values = values();
        List<String> args = new ArrayList<>(List.of("explain", "--json", "--"));
        args.addAll(values);
        List<String> lines = Cli.run(args, "").outLines();
        assertEquals(values.size(), lines.size());
        for (int i = 0; i < values.size(); i++) {
            JsonObject cli = JsonParser.parseString(lines.get(i)).getAsJsonObject();
            cli.remove("record"); // the host's own: where the value was in its input
            assertSame(cli, ZelkImport.explain(values.get(i)), "value " + i + ": " + lines.get(i));
        }
    }

    /**
     * A text with an unpaired surrogate is whole in a Java string: no
     * warning, where zelkimport, which writes UTF-8, warns of it.
     */
    @Test
    void anUnpairedSurrogateLeavesNothingOut() {
        Explanation e = ZelkImport.explain(ZelkImport.encode("ab\uD800"));
        assertEquals(Explanation.Verdict.VALID, e.verdict());
        assertEquals(List.of(), e.warnings());
        assertEquals(3L, e.textUnits());
    }

    /** Every member is a component of the record and every component a member, with equal values. */
    private static void assertSame(JsonObject cli, Record record, String what) {
        RecordComponent[] components = record.getClass().getRecordComponents();
        assertEquals(cli.size(), components.length, what + ": " + cli.keySet());
        for (RecordComponent rc : components) {
            String member = memberOf(rc.getName());
            assertTrue(cli.has(member), what + ": no member " + member);
            Object value;
            try {
                value = rc.getAccessor().invoke(record);
            } catch (ReflectiveOperationException e) {
                throw new AssertionError(e);
            }
            assertValue(cli.get(member), value, what + ", " + member);
        }
    }

    private static void assertValue(JsonElement json, Object value, String what) {
        if (json.isJsonNull()) {
            assertEquals(null, value, what);
        } else if (value instanceof Reason r) {
            assertEquals(json.getAsString(), r.reasonName(), what);
        } else if (value instanceof Explanation.Verdict v) {
            assertEquals(json.getAsString(), v.name().toLowerCase(Locale.ROOT), what);
        } else if (value instanceof Long l) {
            assertEquals(json.getAsLong(), l, what);
        } else if (value instanceof Double d) {
            assertEquals(json.getAsDouble(), d, what);
        } else if (value instanceof Boolean b) {
            assertEquals(json.getAsBoolean(), b, what);
        } else if (value instanceof String s) {
            assertEquals(json.getAsString(), s, what);
        } else if (value instanceof List<?> list) {
            JsonArray array = json.getAsJsonArray();
            assertEquals(array.size(), list.size(), what);
            for (int i = 0; i < list.size(); i++) {
                if (list.get(i) instanceof Record warning) {
                    assertWarning(array.get(i).getAsJsonObject(), warning, what + "[" + i + "]");
                } else {
                    assertValue(array.get(i), list.get(i), what + "[" + i + "]");
                }
            }
        } else {
            throw new AssertionError(what + ": a value of " + value.getClass());
        }
    }

    /** A warning writes only its own members; the record's others are null. */
    private static void assertWarning(JsonObject json, Record warning, String what) {
        for (RecordComponent rc : warning.getClass().getRecordComponents()) {
            Object value;
            try {
                value = rc.getAccessor().invoke(warning);
            } catch (ReflectiveOperationException e) {
                throw new AssertionError(e);
            }
            String member = memberOf(rc.getName());
            JsonElement m = json.get(member);
            assertValue(m == null ? com.google.gson.JsonNull.INSTANCE : m, value, what + "." + member);
        }
        for (Map.Entry<String, JsonElement> e : json.entrySet()) {
            boolean known = false;
            for (RecordComponent rc : warning.getClass().getRecordComponents()) {
                known |= memberOf(rc.getName()).equals(e.getKey());
            }
            assertTrue(known, what + ": the record has no field for " + e.getKey());
        }
    }

    /** packedUnits -> packed_units; the odd byte's value is the JSON's "byte". */
    private static String memberOf(String component) {
        if (component.equals("oddByte")) {
            return "byte";
        }
        return component.replaceAll("([A-Z])", "_$1").toLowerCase(Locale.ROOT);
    }
}
