#pragma once

#include "cli/CliRunner.h"

// tovaly login | logout | whoami: the window's sign-in and the session it saves.
class AccountRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountRunner)

public:
    using CliRunner::CliRunner;
    void start() override;

private:
    void printUser();
};
