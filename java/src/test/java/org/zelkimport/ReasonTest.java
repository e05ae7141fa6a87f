package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

/** The Java names of the library's reasons and version are the library's own. */
class ReasonTest {
    @Test
    void everyReasonIsTheLibrarysCodeOfItsNumber() {
        int count = Native.reasonCount();
        for (int code = 1; code < count; code++) {
            Reason r = Reason.of(code);
            assertEquals(Native.reasonCode(code), r.name(), "reason " + code);
            assertEquals(code, r.code());
        }
        // Every constant but UNKNOWN is one of the library's.
        assertEquals(count - 1, Reason.values().length - 1);
        assertEquals(Reason.UNKNOWN, Reason.of(count));
        assertEquals(Reason.UNKNOWN, Reason.of(0));
    }

    @Test
    void theVersionIsTheCommandLineHosts() {
        assertEquals("zelkimport " + ZelkImport.version(), Cli.run(java.util.List.of("--version"), "").out().strip());
    }
}
