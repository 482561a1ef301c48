#pragma once

#include <QString>

// The support address of this build: shown in the feedback dialog and used as the recipient of
// the mail fallback. Set at configure time (TOVALY_SUPPORT_EMAIL).
QString supportEmailAddress();
