#pragma once

#include "cli/CliRunner.h"

// tovaly probe FILE: the displayed geometry, the streams and the source report, as JSON.
class ProbeRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProbeRunner)

public:
    using CliRunner::CliRunner;
    void start() override;
};
