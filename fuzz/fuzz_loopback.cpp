// The sign-in listener's request line: the callback's query as a browser (or another page) sends it.
#include "FuzzSupport.h"
#include "cloud/AuthService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString query = QString::fromUtf8(fuzz::bytes(data, size));
    for (const QString &name : {QStringLiteral("state"), QStringLiteral("code"), QStringLiteral("error")})
        AuthService::oauthQueryParamDecoded(query, name);
    return 0;
}
