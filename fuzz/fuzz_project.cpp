// A project file as someone else may send it: the loader must refuse what it cannot take, never
// crash, hang or take a path it should not.
#include "FuzzSupport.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString path = fuzz::asFile(data, size, QStringLiteral("input.tovaly"));
    ProjectContext project;
    QString error;
    ProjectStore::Fingerprint fingerprint;
    ProjectStore::load(path, &project, &error, &fingerprint);
    return 0;
}
