package org.zelkimport;

/**
 * How {@link ZelkImport#decodeAll(java.util.List, DecodeOptions)} works
 * through a batch.
 *
 * @param jobs how many threads decode at once: {@code 0} for one per
 *     processor the JVM sees, {@code 1} to decode on the calling thread
 * @param failures what a value that has no text becomes
 */
public record DecodeOptions(int jobs, Failures failures) {
    /** What a value of a batch that has no text becomes. */
    public enum Failures {
        /** A {@code null} in its place; the other values are decoded as usual. */
        NULL,
        /**
         * A {@link ZelkDecodeException} for the first value (in list order)
         * that fails, whose {@link ZelkDecodeException#index()} names it.
         */
        THROW
    }

    /** The defaults: one thread per processor, failures as {@code null}. */
    public static final DecodeOptions DEFAULT = new DecodeOptions(0, Failures.NULL);

    /**
     * Checks the options.
     *
     * @param jobs how many threads decode at once, {@code 0} for one per processor
     * @param failures what a value that has no text becomes
     * @throws IllegalArgumentException if {@code jobs} is negative
     * @throws NullPointerException if {@code failures} is null
     */
    public DecodeOptions {
        if (jobs < 0) {
            throw new IllegalArgumentException("jobs must be 0 (one per processor) or more, not " + jobs);
        }
        if (failures == null) {
            throw new NullPointerException("failures");
        }
    }

    /**
     * These options with another number of threads.
     *
     * @param jobs how many threads decode at once, {@code 0} for one per processor
     * @return the new options
     */
    public DecodeOptions withJobs(int jobs) {
        return new DecodeOptions(jobs, failures);
    }

    /**
     * These options with another way of treating failures.
     *
     * @param failures what a value that has no text becomes
     * @return the new options
     */
    public DecodeOptions withFailures(Failures failures) {
        return new DecodeOptions(jobs, failures);
    }
}
