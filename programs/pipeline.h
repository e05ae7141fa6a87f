/*
 * pipeline.h - the batch pipeline both commands run: one thread reads
 * batches of records, up to N threads of the core's pool (the calling one
 * among them) turn them into output, and the calling thread writes the
 * results in input order. At most 2 x N + 2 batches are in flight, so
 * memory is bounded however long the input. What a batch
 * becomes is the caller's BatchWorker; the pipeline knows nothing of
 * packed text.
 */
#ifndef ZELKIMPORT_PROGRAMS_PIPELINE_H
#define ZELKIMPORT_PROGRAMS_PIPELINE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "line_reader.h"
#include "tool_output.h"

/* What a worker made of one batch. */
struct BatchResult {
    std::string out;        /* the output records */
    std::string messages;   /* for standard error */
    uint64_t failures = 0;  /* values that failed */
    /* A stop ends the run after this batch: only the first outKept bytes of
     * `out` and messagesKept of `messages` are written, then stopMessage. */
    enum class Stop { kNone, kFailed, kOutOfMemory } stop = Stop::kNone;
    size_t outKept = 0;
    size_t messagesKept = 0;
    char stopMessage[160] = ""; /* no allocation: it may say memory ran out */

    void Clear()
    {
        out.clear();
        messages.clear();
        failures = 0;
        stop = Stop::kNone;
        stopMessage[0] = 0;
    }

    /* Stops the run before any of this batch is written, at record
     * `number` (named with `word`: line, record). */
    void OutOfMemoryAt(const char *word, uint64_t number);
};

/* One per worker thread, so it may keep buffers and streams between
 * batches. Process must not throw but std::bad_alloc, which the pipeline
 * takes as running out of memory at the batch's first record. */
class BatchWorker {
public:
    virtual ~BatchWorker() = default;
    virtual void Process(const LineBatch &batch, BatchResult *result) = 0;
};
using WorkerFactory = std::function<std::unique_ptr<BatchWorker>()>;

/* Runs the pipeline over the reader's batches with `jobs` workers (1: all
 * on the calling thread). Every thread is joined before it returns, on
 * every road: the end of input, a failed read or write, a stop, no memory.
 * Returns the exit status; *failures counts failed values. */
int RunPipeline(LineReader *reader, unsigned jobs, const WorkerFactory &makeWorker,
                Progress *progress, uint64_t *failures);

/* The same for a single batch already in memory (the command's
 * arguments), on the calling thread. */
int RunOneBatch(const LineBatch &batch, const char *recordWord, const WorkerFactory &makeWorker,
                uint64_t *failures);

#endif
