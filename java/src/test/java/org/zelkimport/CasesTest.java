package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** The library's case table through decode, tryDecode and decodeAll, and against zelkimport. */
class CasesTest {
    static List<Cases.Case> cases() {
        return Cases.all();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void decodeAndTryDecode(Cases.Case c) {
        assertEquals(Optional.ofNullable(c.text), ZelkImport.tryDecode(c.packed));
        if (c.text != null) {
            assertEquals(c.text, ZelkImport.decode(c.packed));
            assertEquals(c.text, ZelkImport.decode(new StringBuilder(c.packed)));
        } else {
            ZelkDecodeException e = assertThrows(ZelkDecodeException.class, () -> ZelkImport.decode(c.packed));
            assertEquals(c.reason, e.reason().reasonName());
            assertTrue(e.index().isEmpty(), "a single value has no index");
        }
    }

    @Test
    void decodeAllGivesEachTextInOrderAndNullForFailures() {
        List<String> packed = cases().stream().map(c -> c.packed).collect(Collectors.toList());
        List<String> texts = new ArrayList<>();
        cases().forEach(c -> texts.add(c.text));
        for (int jobs : new int[] {0, 1, 3}) {
            assertEquals(texts, ZelkImport.decodeAll(packed, DecodeOptions.DEFAULT.withJobs(jobs)), "jobs " + jobs);
        }
        assertEquals(texts, ZelkImport.decodeAll(packed));
        // Many times the table, so the batch runs in pieces on several threads.
        List<String> manyPacked = new ArrayList<>();
        List<String> manyTexts = new ArrayList<>();
        for (int i = 0; i < 2000; i++) {
            manyPacked.addAll(packed);
            manyTexts.addAll(texts);
        }
        assertEquals(manyTexts, ZelkImport.decodeAll(manyPacked));
    }

    @Test
    void decodeAllThrowsForTheFirstFailureWithItsIndex() {
        List<String> packed = new ArrayList<>();
        int firstFailure = -1;
        for (Cases.Case c : cases()) {
            if (c.text == null && firstFailure < 0) {
                firstFailure = packed.size();
            }
            packed.add(c.packed);
        }
        DecodeOptions throwing = DecodeOptions.DEFAULT.withFailures(DecodeOptions.Failures.THROW);
        ZelkDecodeException e = assertThrows(ZelkDecodeException.class, () -> ZelkImport.decodeAll(packed, throwing));
        assertEquals(firstFailure, e.index().getAsInt());
        assertEquals(cases().get(firstFailure).reason, e.reason().reasonName());
        // A failure past the first batch slice is named by its index in the whole list.
        List<String> sample = new ArrayList<>();
        for (int i = 0; i < 100_000; i++) {
            sample.add("4B64486248660000049A0127");
        }
        sample.set(70_001, "4B64486248660000059A0127");
        e = assertThrows(ZelkDecodeException.class, () -> ZelkImport.decodeAll(sample, throwing.withJobs(2)));
        assertEquals(70_001, e.index().getAsInt());
        assertEquals(Reason.CHECKSUM_MISMATCH, e.reason());
    }

    @Test
    void longValuesAmongShortOnesKeepTheirPlaces() {
        java.util.Random random = new java.util.Random(5);
        StringBuilder text = new StringBuilder();
        while (text.length() < 1_500_000) {
            text.append((char) (0x20 + random.nextInt(0x3000)));
        }
        String big = ZelkImport.encode(text);
        List<String> packed = new ArrayList<>();
        List<String> expected = new ArrayList<>();
        for (int i = 0; i < 9000; i++) {
            String v = i % 3000 == 1 ? big : i % 2 == 0 ? "4B64486248660000049A0127" : null;
            packed.add(v);
            expected.add(v == null ? null : v == big ? text.toString() : "abc");
        }
        assertEquals(expected, ZelkImport.decodeAll(packed));
    }

    /**
     * Values that are other CharSequences read as their strings, in list
     * order across the batch's slices; one whose toString throws stops the
     * call with its own exception, whichever thread read it.
     */
    @Test
    void decodeAllReadsTheListInOrderAndPassesOnWhatReadingItThrows() {
        IllegalStateException broken = new IllegalStateException("this value cannot be read");
        CharSequence unreadable = new CharSequence() {
            @Override
            public int length() {
                return 1;
            }

            @Override
            public char charAt(int index) {
                throw broken;
            }

            @Override
            public CharSequence subSequence(int start, int end) {
                throw broken;
            }

            @Override
            public String toString() {
                throw broken;
            }
        };
        List<CharSequence> packed = new ArrayList<>();
        List<String> expected = new ArrayList<>();
        for (int i = 0; i < 150_000; i++) {
            String text = "value " + i;
            packed.add(i % 2 == 0 ? ZelkImport.encode(text) : new StringBuilder(ZelkImport.encode(text)));
            expected.add(text);
        }
        for (int jobs : new int[] {0, 1, 3}) {
            DecodeOptions options = DecodeOptions.DEFAULT.withJobs(jobs);
            assertEquals(expected, ZelkImport.decodeAll(packed, options), "jobs " + jobs);
            for (int at : new int[] {0, 70_000, 149_999}) {
                List<CharSequence> damaged = new ArrayList<>(packed);
                damaged.set(at, unreadable);
                IllegalStateException e = assertThrows(IllegalStateException.class,
                        () -> ZelkImport.decodeAll(damaged, options));
                assertSame(broken, e, "jobs " + jobs + ", at " + at);
            }
        }
    }

    @Test
    void aNullElementIsNoValue() {
        List<String> packed = new ArrayList<>();
        packed.add(null);
        packed.add("4B64486248660000049A0127");
        List<String> expected = new ArrayList<>();
        expected.add(null);
        expected.add("abc");
        assertEquals(expected, ZelkImport.decodeAll(packed,
                DecodeOptions.DEFAULT.withFailures(DecodeOptions.Failures.THROW)));
    }

    /** Each failing case's reason and message are zelkimport's own. */
    @Test
    void reasonsAndMessagesAreTheCommandLineHosts() {
        List<String> args = new ArrayList<>(List.of("explain", "--json", "--"));
        cases().forEach(c -> args.add(c.packed));
        List<String> explained = Cli.run(args, "").outLines();
        assertEquals(cases().size(), explained.size());

        args.set(0, "decode");
        args.remove(1);
        Map<Integer, String> messages = new HashMap<>();
        for (String line : Cli.run(args, "").errLines()) {
            // zelkimport: argument N: message (and the warnings, which are not failures)
            String[] parts = line.split(": ", 3);
            if (parts.length == 3 && parts[1].startsWith("argument ") && !parts[2].startsWith("warning: ")) {
                messages.put(Integer.parseInt(parts[1].substring("argument ".length())) - 1, parts[2]);
            }
        }
        for (int i = 0; i < cases().size(); i++) {
            Cases.Case c = cases().get(i);
            JsonObject cli = JsonParser.parseString(explained.get(i)).getAsJsonObject();
            Optional<String> text = ZelkImport.tryDecode(c.packed);
            if (cli.get("reason").isJsonNull()) {
                assertTrue(text.isPresent(), c.what);
                continue;
            }
            ZelkDecodeException e = assertThrows(ZelkDecodeException.class, () -> ZelkImport.decode(c.packed), c.what);
            assertEquals(cli.get("reason").getAsString(), e.reason().reasonName(), c.what);
            assertEquals(messages.get(i), e.getMessage(), c.what);
        }
    }
}
