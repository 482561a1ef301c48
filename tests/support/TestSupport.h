#pragma once

#include <QString>

#include "TestPaths.h"

namespace tovaly::test {

// Empties the private home of this test program (set by CTest in TOVALY_TEST_HOME) and switches
// the settings store to an in-memory credential store, so no test touches the real user's files.
void isolateHome();

// The private home directory of this test program.
QString homeDirectory();

// Path of a generated fixture in the build tree.
QString fixturePath(const QString &name);

// Path of a fake program built from tests/fakes.
QString fakeProgram(const QString &name);

// Writes a file with the given bytes, creating parent directories; returns its absolute path.
QString writeFile(const QString &path, const QByteArray &bytes);

} // namespace tovaly::test
