// Memory for the result grid's row headers. Qt's grid keeps 8 bytes for each
// row (its row header's sections): 80 MB for 10 000 000 rows, made anew by
// each report window on its first search. glibc's malloc maps such a block in
// 4 KiB pages (20 000 page faults, a third of a second on a machine where a
// first touch costs 12 µs) unless it was told at the program's start to ask
// the kernel for huge pages for its large blocks (glibc.malloc.hugetlb=1).
#pragma once

namespace reports {

// Called first in main(): unless GLIBC_TUNABLES already names
// glibc.malloc.hugetlb, starts the program again (same process, same
// arguments) with glibc.malloc.hugetlb=1 added to it; the restarted program's
// own call puts GLIBC_TUNABLES back as it was given, so the programs it starts
// inherit nothing of it. Returns when the tunable is already set, when the
// program runs with raised privileges (the loader would drop the tunable) or
// when it cannot be started again; the program then goes on as it is.
void StartWithHugePageBlocks(char** argv);

}  // namespace reports
