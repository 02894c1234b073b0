// SPDX-License-Identifier: GPL-3.0-or-later
// A stream over a descriptor that a second thread reads ahead.
//
// Reading a proc mounts file of ten thousand lines keeps the kernel busy for
// tens of milliseconds, and parsing the lines costs about half as much
// again. Once the first read shows a table too long for one buffer, a
// thread goes on reading the next pieces while the caller parses the ones
// it has, so that the two overlap. The stream gives the same bytes, the same
// end and the same read error as a plain one.
#pragma once

#include <cstdio>

namespace volprobe {

// A read-only stream over `fd` that it owns; each read asks for up to
// `chunk` bytes. Null (and `fd` closed) when the stream cannot be made.
std::FILE* open_read_ahead(int fd, size_t chunk);

}  // namespace volprobe
