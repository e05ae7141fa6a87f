package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Strings go in and out as UTF-16 units: nothing on the way is UTF-8. */
class TextTest {
    /** Texts whose units UTF-8 could not carry, or carries only as pairs. */
    static final List<String> TEXTS = List.of(
            "\uD800", "\uDFFF", "a\uDC00b", "\uDBFF\uDBFF", "\uDE00\uD83D", "😀 \uD83D",
            "Grüße, 世界 😀", "\uFFFF\uFFFE", "x".repeat(5000) + "\uD801");

    @Test
    void loneSurrogatesComeBackAsTheyWent() {
        for (String text : TEXTS) {
            for (int level : new int[] {0, 1, 6, 9}) {
                String packed = ZelkImport.encode(text, level);
                assertEquals(text, ZelkImport.decode(packed), "level " + level);
                assertEquals(List.of(text), ZelkImport.decodeAll(List.of(packed)));
            }
        }
    }

    /**
     * Texts on either side of what the binding keeps room for from call to
     * call (a thread's text buffer, the units copied to the stack), each
     * decoded after a longer and a shorter one, so that what a longer text
     * left in the room never shows in a shorter one's.
     */
    @Test
    void textsOfEverySizeAroundTheRoomComeBackWhole() {
        int[] lengths = {1, 600, 1023, 1024, 1025, 65535, 65536, 65537, 300_000};
        java.util.Random random = new java.util.Random(33);
        List<String> texts = new java.util.ArrayList<>();
        List<String> packed = new java.util.ArrayList<>();
        for (int length : lengths) {
            StringBuilder text = new StringBuilder();
            while (text.length() < length) {
                text.append((char) (random.nextBoolean() ? 'a' + random.nextInt(26) : 0x100 + random.nextInt(0xD000)));
            }
            texts.add(text.toString());
            packed.add(ZelkImport.encode(text, 1));
        }
        for (int round = 0; round < 2; round++) {
            for (int k = 0; k < lengths.length; k++) {
                int i = round == 0 ? k : lengths.length - 1 - k;
                assertEquals(texts.get(i), ZelkImport.decode(packed.get(i)), "length " + lengths[i]);
                assertEquals(texts.get(i), ZelkImport.tryDecode(new StringBuilder(packed.get(i))).get());
            }
        }
        assertEquals(texts, ZelkImport.decodeAll(packed));
        // A U+0000 as the last unit is the value's own, not the end the binding puts after it.
        for (String p : List.of(packed.get(1), packed.get(7))) {
            String cut = p.substring(0, p.length() - 1) + '\0';
            ZelkDecodeException e = assertThrows(ZelkDecodeException.class, () -> ZelkImport.decode(cut));
            assertEquals(Reason.HOLDS_U_0000, e.reason());
            assertEquals(cut.length() - 1, e.at());
            assertEquals(java.util.Arrays.asList((String) null), ZelkImport.decodeAll(List.of(cut)));
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 7, 23, 600})
    void aNulInAPackedTextIsRefusedAtItsUnit(int at) {
        StringBuilder text = new StringBuilder();
        java.util.Random random = new java.util.Random(at);
        while (text.length() < 1000) {
            text.append((char) ('a' + random.nextInt(26)));
        }
        StringBuilder packed = new StringBuilder(ZelkImport.encode(text));
        packed.setCharAt(at, '\0');
        ZelkDecodeException e = assertThrows(ZelkDecodeException.class, () -> ZelkImport.decode(packed));
        assertEquals(Reason.HOLDS_U_0000, e.reason());
        assertEquals(at, e.at());
        assertTrue(e.getMessage().contains(Long.toString(at)), e.getMessage());
        assertEquals(false, ZelkImport.tryDecode(packed).isPresent());
    }

    @Test
    void aNulInATextIsRefusedByEncode() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> ZelkImport.encode("ab\0c"));
        assertTrue(e.getMessage().contains("2"), e.getMessage());
    }

    @Test
    void aLevelPastNineIsRefused() {
        assertThrows(IllegalArgumentException.class, () -> ZelkImport.encode("abc", 10));
        assertThrows(IllegalArgumentException.class, () -> ZelkImport.encode("abc", -1));
    }

    @Test
    void nullIsNoPackedText() {
        assertThrows(NullPointerException.class, () -> ZelkImport.decode(null));
        assertThrows(NullPointerException.class, () -> ZelkImport.tryDecode(null));
        assertThrows(NullPointerException.class, () -> ZelkImport.encode(null));
        assertThrows(NullPointerException.class, () -> ZelkImport.explain(null));
        assertThrows(NullPointerException.class, () -> ZelkImport.decodeAll(null));
    }
}
