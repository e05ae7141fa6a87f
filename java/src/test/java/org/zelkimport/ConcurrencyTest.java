package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.Random;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/** Any number of threads may call at once: a stream's workers, one's own threads, the batch. */
class ConcurrencyTest {
    /** Packed texts of mixed length, one in seven failing (its checksum altered). */
    static List<String> values(int n) {
        Random random = new Random(200_000);
        List<String> distinct = new ArrayList<>();
        for (int i = 0; i < 700; i++) {
            StringBuilder text = new StringBuilder();
            int length = random.nextInt(10) == 0 ? 1 + random.nextInt(4000) : 20 + random.nextInt(380);
            while (text.length() < length) {
                text.append(random.nextInt(3) == 0 ? "数据 " : "record ").append(i);
            }
            String packed = ZelkImport.encode(text);
            if (i % 7 == 3) {
                char last = packed.charAt(packed.length() - 1);
                packed = packed.substring(0, packed.length() - 1) + (last == '0' ? '1' : '0');
            }
            distinct.add(packed);
        }
        List<String> values = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            values.add(distinct.get(random.nextInt(distinct.size())));
        }
        return values;
    }

    private static List<Optional<String>> serial(List<String> values) {
        List<Optional<String>> out = new ArrayList<>(values.size());
        for (String v : values) {
            out.add(ZelkImport.tryDecode(v));
        }
        return out;
    }

    @Test
    void aParallelStreamGivesWhatASerialLoopGives() {
        List<String> values = values(200_000);
        List<Optional<String>> serial = serial(values);
        assertEquals(serial, values.parallelStream().map(ZelkImport::tryDecode).collect(Collectors.toList()));
        List<String> texts = serial.stream().map(t -> t.orElse(null)).collect(Collectors.toList());
        assertEquals(texts, values.parallelStream()
                .map(v -> {
                    try {
                        return ZelkImport.decode(v);
                    } catch (ZelkDecodeException e) {
                        return null;
                    }
                })
                .collect(Collectors.toList()));
        assertEquals(texts, ZelkImport.decodeAll(values));
    }

    @Test
    void sixteenThreadsAtOnce() throws Exception {
        List<String> values = values(20_000);
        List<Optional<String>> serial = serial(values);
        CyclicBarrier start = new CyclicBarrier(16);
        ExecutorService pool = Executors.newFixedThreadPool(16);
        try {
            List<Future<Boolean>> results = new ArrayList<>();
            for (int t = 0; t < 16; t++) {
                final int thread = t;
                Callable<Boolean> work = () -> {
                    start.await();
                    // Each thread its own order, and a batch of its own now and then.
                    for (int round = 0; round < 3; round++) {
                        for (int i = 0; i < values.size(); i++) {
                            int k = (i * 7 + thread * 1_000) % values.size();
                            if (!serial.get(k).equals(ZelkImport.tryDecode(values.get(k)))) {
                                return false;
                            }
                        }
                        List<String> batch = ZelkImport.decodeAll(values, DecodeOptions.DEFAULT.withJobs(1 + thread % 4));
                        for (int i = 0; i < values.size(); i++) {
                            if (!serial.get(i).equals(Optional.ofNullable(batch.get(i)))) {
                                return false;
                            }
                        }
                    }
                    return true;
                };
                results.add(pool.submit(work));
            }
            for (int t = 0; t < 16; t++) {
                assertEquals(true, results.get(t).get(), "thread " + t);
            }
        } finally {
            pool.shutdownNow();
        }
    }
}
