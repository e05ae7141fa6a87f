/*
 * processors.h - how many threads a front end starts by default.
 */
#ifndef ZELKIMPORT_CORE_PROCESSORS_H
#define ZELKIMPORT_CORE_PROCESSORS_H

namespace zelk {

/* The processors this process may run on, which under a CPU mask or a
 * container's limit can be fewer than the machine has; at least 1. */
unsigned ProcessorCount();

} // namespace zelk

#endif
