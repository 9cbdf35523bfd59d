// The volume table.
#include "engine/Volumes.h"

// Finds a volume's file count by scanning the rows from the top; the {0, 0} row must stay last to
// stop the scan. 2027 gives 153, an unlisted 2013 gives 0.
const VolumeRow VolumeTable[] = {
    {1001, 561992}, {2001, 510309}, {2002, 66224}, {2003, 35363},  {2004, 40092}, {2005, 45963},
    {2006, 44558},  {2007, 42597},  {2008, 47161}, {2009, 45263},  {2010, 52303}, {2011, 37354},
    {2012, 37237},  {2027, 153},    {2028, 8000},  {2037, 555260}, {2046, 3742},  {9000, 562000},
    {9098, 211},    {9099, 17},     {0, 0},
};

int32_t ExpectedFilesOf(int32_t volume) {
    for (const VolumeRow* row = VolumeTable; row->Volume != 0; ++row)
        if (row->Volume == volume) return row->ExpectedFiles;
    return 0;
}
