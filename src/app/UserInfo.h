#pragma once

#include <QString>

// The signed-in user as the session stores it.
struct UserInfo
{
    QString uid;
    QString email;
    QString displayName;
    QString photoUrl;
};
