// The archive's volumes: how many files each volume is expected to hold. The
// count sizes a run's progress; a volume the table does not know converts
// nothing unless the front end gives its count.
#pragma once
#include <cstdint>

// One row of the table of archive volumes and the files each should hold.
struct VolumeRow {
    int32_t Volume; // 0 ends the table
    int32_t ExpectedFiles;
};
extern const VolumeRow VolumeTable[];

// Expected file count of a volume; 0 when the table has no row for it.
int32_t ExpectedFilesOf(int32_t volume);
