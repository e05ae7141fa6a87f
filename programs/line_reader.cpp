/*
 * line_reader.cpp - batches of lines from a file descriptor. Reads go
 * straight into the batch's buffer; only the partial line at a batch's end is
 * copied, to start the next one.
 */
#include "line_reader.h"

#include <stdio.h>
#include <string.h>

#include "host_platform.h"
#include "tool_output.h"

namespace {

const size_t kChunk = 64 * 1024;

/* Appends up to one chunk; false at the end of input or on an error. */
bool ReadMore(LineReader *r, std::string *data)
{
    const size_t old = data->size();
    data->resize(old + kChunk);
    const int64_t got = HostRead(r->fd, &(*data)[old], kChunk, &r->error);
    data->resize(old + (got > 0 ? (size_t)got : 0));
    /* A producer that writes in bursts refills a pipe within a moment; one
     * that has nothing more is answered a millisecond later. */
    r->drained = !r->regular && got < (int64_t)kChunk && !HostInputReady(r->fd, 1);
    if (got <= 0) {
        r->atEnd = true;
        return false;
    }
    return true;
}

/* The mark can only be judged once three bytes (or the whole input, or a
 * whole first line) are in. */
void DropByteOrderMark(LineReader *r)
{
    while (!r->atEnd && r->carry.size() < 3 &&
           r->carry.find(r->separator) == std::string::npos)
        ReadMore(r, &r->carry);
    if (r->carry.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        r->hadByteOrderMark = true;
        r->carry.erase(0, 3);
        r->consumed += 3;
    }
}

} // namespace

bool OpenLineReader(const char *path, LineReader *r)
{
    if (path == nullptr || strcmp(path, "-") == 0) {
        r->fd = 0;
    } else {
        const char *reason = "";
        r->fd = HostOpenRead(path, &reason);
        if (r->fd < 0) {
            WriteError(std::string("zelkimport: cannot open ") + path + ": " + reason + "\n");
            return false;
        }
        r->ownsFd = true;
        r->name = path;
    }
    if (HostIsTerminal(r->fd))
        r->targetBytes = 1;
    r->regular = HostRegularFileSize(r->fd) >= 0;
    return true;
}

bool CloseLineReader(LineReader *r)
{
    if (r->ownsFd)
        HostClose(r->fd);
    r->ownsFd = false;
    if (r->error == nullptr)
        return true;
    WriteError(std::string("zelkimport: cannot read ") + r->name + ": " + r->error + "\n");
    return false;
}

void StartLineReader(LineReader *r)
{
    if (!r->started) {
        r->started = true;
        DropByteOrderMark(r);
    }
}

bool ReadLineBatch(LineReader *r, LineBatch *batch)
{
    StartLineReader(r);
    batch->data.swap(r->carry);
    r->carry.clear();
    batch->ends.clear();
    batch->firstLine = r->nextLine;

    std::string &data = batch->data;
    size_t scanned = 0;
    bool inQuotes = false; /* CSV: within a quoted field of the open record */
    for (;;) {
        while (batch->ends.size() < r->maxLines && scanned < data.size()) {
            const char *from = data.data() + scanned;
            const size_t left = data.size() - scanned;
            const void *lf;
            if (!r->quoted) {
                lf = memchr(from, r->separator, left);
            } else {
                /* A doubled quote inside a quoted field toggles twice. */
                lf = nullptr;
                for (size_t k = 0; k < left; ++k) {
                    if (from[k] == '"')
                        inQuotes = !inQuotes;
                    else if (from[k] == '\n' && !inQuotes) {
                        lf = from + k;
                        break;
                    }
                }
            }
            if (lf == nullptr) {
                scanned = data.size();
                break;
            }
            const size_t at = (size_t)((const char *)lf - data.data());
            batch->ends.push_back(at);
            scanned = at + 1;
        }
        if (batch->ends.size() >= r->maxLines)
            break;
        if (!batch->ends.empty() && (data.size() >= r->targetBytes || r->drained))
            break;
        /* A value past the size limit fails however it ends: only enough of
         * it to show that is kept, the rest is dropped as it is read. */
        const size_t open = batch->ends.empty() ? 0 : batch->ends.back() + 1;
        if (r->maxValueBytes != 0 && data.size() - open > r->maxValueBytes + 1) {
            r->consumed += data.size() - (open + r->maxValueBytes + 2);
            data.resize(open + r->maxValueBytes + 2);
            scanned = data.size();
            r->skipping = true;
        }
        if (r->atEnd || !ReadMore(r, &data))
            break;
        if (r->skipping) {
            const void *end = memchr(data.data() + scanned, r->separator, data.size() - scanned);
            const size_t drop = end != nullptr ? (size_t)((const char *)end - (data.data() + scanned))
                                               : data.size() - scanned;
            data.erase(scanned, drop);
            r->consumed += drop;
            r->skipping = end == nullptr;
        }
    }

    size_t cut = batch->ends.empty() ? 0 : batch->ends.back() + 1;
    /* At the end of input, what follows the last LF is a last line. */
    if (r->atEnd && batch->ends.size() < r->maxLines && cut < data.size()) {
        batch->ends.push_back(data.size());
        cut = data.size();
    }
    r->carry.assign(data, cut, std::string::npos);
    data.resize(cut);
    r->nextLine += batch->ends.size();
    r->consumed += cut;
    batch->endOffset = r->consumed;
    return !batch->ends.empty();
}
