/*
 * Checks, in order, that the service base URL and the ID token are non-blank. The first one
 * missing writes a translated reason to *error, which must point to a string, and returns false.
 */
#include "AnalysisPrerequisites.h"

#include "cloud/AuthConfig.h"

bool AnalysisPrerequisites::check(const QString &idToken, QString *error)
{
    if (AuthConfig::apiBaseUrl().trimmed().isEmpty()) {
        *error = tr("使用云端 AI 分析需要设置环境变量 TOVALY_API_BASE_URL。\n"
                    "例如：TOVALY_API_BASE_URL=https://<你的服务地址>/api\n"
                    "所有环境变量及其说明见程序附带的 tovaly.env.example。");
        return false;
    }
    if (idToken.trimmed().isEmpty()) {
        *error = tr("无法获取有效的登录凭证，请重新使用 Google 登录后再试。\n（云端 AI 分析使用登录会话，不使用本机模型 API Key。）");
        return false;
    }
    return true;
}
