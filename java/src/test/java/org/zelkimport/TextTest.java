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
