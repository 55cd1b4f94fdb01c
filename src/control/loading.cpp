#include "control/loading.h"

LoadResult loadDocument(FileGlob&, BuildJob) { return LoadNoFile; }
bool findBeginDocument(int32_t*) { return false; }
bool requireDocument() { return false; }
