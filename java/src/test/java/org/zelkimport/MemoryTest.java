package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * A million calls leave the process's memory where it was: every block the
 * native side takes goes back. The JVM's heap is fixed and touched from the
 * start (Surefire's -Xms = -Xmx, -XX:+AlwaysPreTouch), so what the resident
 * size does is the native side's.
 */
class MemoryTest {
    private static long residentKiB() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IllegalStateException("no VmRSS");
    }

    private static void calls(List<String> values, int n) {
        for (int i = 0; i < n; i++) {
            String v = values.get(i % values.size());
            if (ZelkImport.tryDecode(v).isEmpty()) {
                try {
                    ZelkImport.decode(v);
                } catch (ZelkDecodeException e) {
                    // the exception's own memory is the heap's
                }
            }
            if (i % 10 == 0) {
                ZelkImport.encode(v);
            }
            if (i % 100 == 0) {
                ZelkImport.explain(v);
                ZelkImport.decodeAll(values.subList(0, 50));
            }
        }
    }

    @Test
    void flatOverAMillionCalls() throws IOException {
        List<String> values = ConcurrencyTest.values(1000);
        // The first million settles what the JVM and the C library keep for good
        // (compiled code, the batch threads' heaps).
        calls(values, 1_000_000);
        System.gc();
        long before = residentKiB();
        calls(values, 1_000_000);
        System.gc();
        long after = residentKiB();
        System.out.println("resident before " + before + " KiB, after a million calls " + after + " KiB");
        // A leak of the smallest block a call takes would be some 32 MB here.
        assertTrue(after - before < 8 * 1024, "grew by " + (after - before) + " KiB");
    }
}
