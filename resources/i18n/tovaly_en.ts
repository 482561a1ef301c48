<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AppSettings</name>
    <message>
        <source>已检测到安装目录内的语音转写组件（与 Tovaly 同级的 tools、models 文件夹），可直接使用「开始生成推荐片段」，无需手动配置路径。</source>
        <translation>Transcription components detected in the installation directory (tools and models folders alongside Tovaly). You can use Generate Recommended Clips directly without manual configuration.</translation>
    </message>
    <message>
        <source>未检测到内置组件。请安装官方完整包；若自行编译运行，请将 ffmpeg、whisper-cli 与模型按 bundle/README.md 放入程序目录，或勾选下方「自定义路径」。</source>
        <translation>No bundled components detected. Install the official full package; if you build it yourself, place ffmpeg, whisper-cli and a model in the program directory as described in bundle/README.md, or tick Custom paths below.</translation>
    </message>
    <message>
        <source>（未就绪）</source>
        <translation>(not ready)</translation>
    </message>
    <message>
        <source>FFmpeg：%1
Whisper：%2
模型：%3</source>
        <translation>FFmpeg: %1
Whisper: %2
Model: %3</translation>
    </message>
    <message>
        <source>当前无法启动语音转写。

若使用官方安装包：请确认安装目录下存在 tools\ffmpeg.exe、tools\whisper-cli.exe（或 main.exe）以及 models 下的 ggml 模型文件。

若自行编译：请将上述文件按项目 bundle/README.md 说明放入生成目录，或在「设置 → 基础设置」中勾选「自定义路径」并指定 FFmpeg、Whisper 与模型。</source>
        <translation>Cannot start transcription.

If you use the official installer: make sure the installation directory contains tools\ffmpeg.exe, tools\whisper-cli.exe (or main.exe) and a ggml model file under models.

If you build it yourself: place these files in the build output directory as described in the project&apos;s bundle/README.md, or tick Custom paths under Settings → Basic Settings and choose FFmpeg, Whisper and the model.</translation>
    </message>
</context>
<context>
    <name>AiAnalysisService</name>
    <message>
        <source>视频里没有找到与“%1”相关的内容，未生成片段。请换个说法，或清空后再试。</source>
        <translation>Nothing in this video is about “%1”, so no clips were made. Try other words, or clear the field.</translation>
    </message>
    <message>
        <source>AI 分析已取消</source>
        <translation>AI analysis cancelled</translation>
    </message>
    <message>
        <source>startAnalysis 开始，提供方=%1</source>
        <translation>startAnalysis started, provider=%1</translation>
    </message>
    <message>
        <source>缺少文字稿，中止 AI 分析</source>
        <translation>No transcript; AI analysis aborted</translation>
    </message>
    <message>
        <source>缺少文字稿，无法进行分析。</source>
        <translation>No transcript available; cannot run analysis.</translation>
    </message>
    <message>
        <source>正在调用 AI 分析文字稿…</source>
        <translation>Calling AI to analyze transcript…</translation>
    </message>
    <message>
        <source>使用 ProjectContext 文字稿，长度=%1 字符</source>
        <translation>Using the project transcript, length=%1 characters</translation>
    </message>
    <message>
        <source>分析结果属于之前导入的视频，已丢弃。</source>
        <translation>The analysis result belongs to a previously imported video and was discarded.</translation>
    </message>
    <message>
        <source>模型返回的片段均超出视频时长或无效，回退为整段视频一条</source>
        <translation>All clips returned by the model are past the video&apos;s end or invalid; falling back to one full-video clip</translation>
    </message>
    <message>
        <source>分析成功，生成 ClipInfo 数量=%1</source>
        <translation>Analysis succeeded, clips created=%1</translation>
    </message>
    <message>
        <source>分析完成，找到 %1 个推荐片段</source>
        <translation>Analysis complete. Found %1 recommended clips.</translation>
    </message>
    <message>
        <source>分析失败: %1</source>
        <translation>Analysis failed: %1</translation>
    </message>
    <message>
        <source>时长校验：原片段数=%1，裁剪到视频长度后=%2（视频时长=%3 s）</source>
        <translation>Duration check: clips before=%1, after fitting to the video=%2 (video duration=%3 s)</translation>
    </message>
    <message>
        <source>整段视频</source>
        <translation>Full video</translation>
    </message>
    <message>
        <source>与当前视频时长对齐的整条素材（无有效子片段时的回退）。</source>
        <translation>Full material aligned to the current video duration (fallback when no valid sub-clips exist).</translation>
    </message>
</context>
<context>
    <name>ApiService</name>
    <message>
        <source>Qt错误码=%1，描述=%2</source>
        <translation>Qt error code=%1, description=%2</translation>
    </message>
    <message>
        <source>，HTTP %1 %2</source>
        <translation>, HTTP %1 %2</translation>
    </message>
    <message>
        <source>服务端接口不存在（HTTP 404，%1）。请确认 TOVALY_API_BASE_URL 指向已部署的 Cloud Functions（示例末尾含 /api）。</source>
        <translation>Server endpoint not found (HTTP 404, %1). Make sure TOVALY_API_BASE_URL points to the deployed Cloud Functions (the URL should end with /api).</translation>
    </message>
    <message>
        <source>连接被拒绝（%1）。</source>
        <translation>Connection refused (%1).</translation>
    </message>
    <message>
        <source>连接被远端提前关闭（%1）。服务端 /healthz 正常时，多为网络链路不稳定或 Cloud Function/大模型处理中断。请查看调试日志中的 ai_analyze_network_error 事件，并在 Firebase Functions 日志中按时间检索；可稍后重试，或改用 DeepSeek 直连、检查代理/VPN。</source>
        <translation>The remote host closed the connection (%1). When /healthz is healthy, this is usually an unstable network path or an interrupted Cloud Function / model request. Check the ai_analyze_network_error event in the debug log and search the Firebase Functions logs by time. Retry later, try DeepSeek directly, or check your proxy/VPN.</translation>
    </message>
    <message>
        <source>无法解析主机名（%1）。请检查 DNS 与网络。</source>
        <translation>Could not resolve the host name (%1). Check DNS and your network.</translation>
    </message>
    <message>
        <source>网络请求超时或被中断（%1）。调用大模型接口时响应常超过 30 秒；本应用已对 AI 分析使用约 3 分钟传输超时。若仍失败请检查网络、代理、防火墙，并可在「设置 → 调试日志」中查看详情。</source>
        <translation>The network request timed out or was interrupted (%1). Large-model calls often take more than 30 seconds; this app allows about 3 minutes for AI analysis. If it still fails, check your network, proxy, and firewall, and see Settings → Debug Log for details.</translation>
    </message>
    <message>
        <source>SSL 握手失败（%1）。请检查系统时间、代理或中间人证书。</source>
        <translation>SSL handshake failed (%1). Check the system clock, proxy, or a TLS-intercepting certificate.</translation>
    </message>
    <message>
        <source>网络请求失败（%1）。</source>
        <translation>Network request failed (%1).</translation>
    </message>
    <message>
        <source>检测到上一条 AI 请求仍在进行，先中断旧请求再发起新请求</source>
        <translation>The previous AI request is still running; aborting it before starting the new one</translation>
    </message>
    <message>
        <source>未登录或登录已失效：请先使用 Google 登录后再进行 AI 分析。</source>
        <translation>Not signed in, or the session has expired. Sign in with Google before running AI analysis.</translation>
    </message>
    <message>
        <source>未配置云端分析地址：请设置环境变量 TOVALY_API_BASE_URL
示例：</source>
        <translation>Cloud analysis URL is not configured. Set the TOVALY_API_BASE_URL environment variable.
Example: </translation>
    </message>
    <message>
        <source>DeepSeek API Key 未设置，请在「设置 → 基础设置」中填写</source>
        <translation>DeepSeek API Key is not set. Enter it in Settings → Preferences.</translation>
    </message>
    <message>
        <source>内部错误：无法创建网络请求</source>
        <translation>Internal error: could not create the network request.</translation>
    </message>
    <message>
        <source>开始请求 %1 attempt=%2 url=%3 源时长=%4 s 文字稿=%5 字符 传输超时=%6 ms</source>
        <translation>Request started %1 attempt=%2 url=%3 source duration=%4 s transcript=%5 characters transfer timeout=%6 ms</translation>
    </message>
    <message>
        <source>AI 请求超过硬超时 %1 ms，主动 abort</source>
        <translation>AI request exceeded the hard timeout of %1 ms; aborting</translation>
    </message>
    <message>
        <source>检测到可重试的网络错误，1.5 秒后自动重试（attempt=1）</source>
        <translation>Retryable network error detected; retrying automatically in 1.5 seconds (attempt=1)</translation>
    </message>
    <message>
        <source>检测到超时/取消，当前 AI 请求已结束，可直接重试</source>
        <translation>Timeout or cancellation detected; the AI request has ended and can be retried right away</translation>
    </message>
    <message>
        <source>请求失败 attempt=%1 elapsed_ms=%2：%3</source>
        <translation>Request failed attempt=%1 elapsed_ms=%2: %3</translation>
    </message>
    <message>
        <source>响应体(前512字节): %1</source>
        <translation>Response body (first 512 bytes): %1</translation>
    </message>
    <message>
        <source>%1

AI 请求已自动中断，请直接重试「开始生成推荐片段」（无需重启应用）。</source>
        <translation>%1

The AI request was stopped automatically. Retry Generate Recommended Clips. You do not need to restart the app.</translation>
    </message>
    <message>
        <source>%1

已自动重试 1 次仍失败，请检查网络或 Firebase 日志。</source>
        <translation>%1

Retried once automatically and it still failed. Check your network or the Firebase logs.</translation>
    </message>
    <message>
        <source>收到响应 attempt=%1 elapsed_ms=%2 http=%3 字节数=%4</source>
        <translation>Response received attempt=%1 elapsed_ms=%2 http=%3 bytes=%4</translation>
    </message>
    <message>
        <source>JSON 顶层解析失败: %1</source>
        <translation>Top-level JSON parsing failed: %1</translation>
    </message>
    <message>
        <source>JSON 解析失败: %1</source>
        <translation>JSON parsing failed: %1</translation>
    </message>
    <message>
        <source>提取片段失败: %1</source>
        <translation>Extracting clips failed: %1</translation>
    </message>
    <message>
        <source>解析成功 attempt=%1 片段数=%2</source>
        <translation>Parsed successfully attempt=%1 clips=%2</translation>
    </message>
    <message>
        <source>AI 返回的裁剪方案无法解析为 JSON 数组</source>
        <translation>AI-returned clip plan cannot be parsed as a JSON array</translation>
    </message>
    <message>
        <source>片段 JSON 解析失败: %1，原文前 280 字符: %2</source>
        <translation>Clip JSON parsing failed: %1, first 280 characters of the text: %2</translation>
    </message>
    <message>
        <source>AI 未返回有效候选结果</source>
        <translation>AI did not return valid candidate results</translation>
    </message>
    <message>
        <source>AI 返回结果中无内容</source>
        <translation>AI response contains no content</translation>
    </message>
    <message>
        <source>DeepSeek API 返回错误</source>
        <translation>DeepSeek API returned an error</translation>
    </message>
    <message>
        <source>AI 未返回有效结果</source>
        <translation>AI did not return valid results</translation>
    </message>
    <message>
        <source>登录状态无效或已过期，请重新使用 Google 登录后再试。</source>
        <translation>Your sign-in is invalid or expired. Sign in with Google again and retry.</translation>
    </message>
    <message>
        <source>文字稿过长，无法提交分析。</source>
        <translation>The transcript is too long to analyze.</translation>
    </message>
    <message>
        <source>服务端可用模型都调用失败，请稍后重试或调整模型顺序。</source>
        <translation>Every available model on the server failed. Retry later or change the model order.</translation>
    </message>
    <message>
        <source>服务端未配置 AI 代理密钥，请联系管理员。</source>
        <translation>The server has no AI proxy key configured. Contact the administrator.</translation>
    </message>
    <message>
        <source>AI 代理鉴权失败（HTTP 401），请重新登录。</source>
        <translation>AI proxy authentication failed (HTTP 401). Please sign in again.</translation>
    </message>
    <message>
        <source>AI 分析接口不存在（HTTP 404）。请确认 TOVALY_API_BASE_URL 指向已部署的 Cloud Functions。</source>
        <translation>The AI analysis endpoint was not found (HTTP 404). Make sure TOVALY_API_BASE_URL points to the deployed Cloud Functions.</translation>
    </message>
    <message>
        <source>提交内容过大（HTTP 413）。</source>
        <translation>The request is too large (HTTP 413).</translation>
    </message>
    <message>
        <source>AI 代理返回错误（HTTP %1）。</source>
        <translation>The AI proxy returned an error (HTTP %1).</translation>
    </message>
    <message>
        <source>AI 代理或服务端暂时不可用（HTTP %1），请稍后重试。</source>
        <translation>The AI proxy or server is temporarily unavailable (HTTP %1). Please retry later.</translation>
    </message>
</context>
<context>
    <name>FramingStripWidget</name>
    <message>
        <source>跟随人物：拖动方框可改正当前镜头的取景</source>
        <translation>Follow speaker: drag the box to correct the framing of the current shot</translation>
    </message>
    <message>
        <source>本镜头双人分屏</source>
        <translation>Split this shot for two</translation>
    </message>
    <message>
        <source>本镜头只跟随一人</source>
        <translation>Follow one person in this shot</translation>
    </message>
    <message>
        <source>本镜头按检测结果</source>
        <translation>Frame this shot as detected</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>写下想要的主题（例如“磨刀”），推荐片段会优先选取与之相关的部分；留空则不限主题。</source>
        <translation>Name a subject (for example “sharpening”): the proposals take the parts about it first. Leave it empty for any subject.</translation>
    </message>
    <message>
        <source>查找关于……的片段（可选）</source>
        <translation>Find moments about… (optional)</translation>
    </message>
    <message>
        <source>已取消生成推荐片段</source>
        <translation>Generating recommended clips was cancelled</translation>
    </message>
    <message>
        <source>TovalySoft 项目 (*.tovaly)</source>
        <translation>TovalySoft projects (*.tovaly)</translation>
    </message>
    <message>
        <source>打开项目(&amp;O)…</source>
        <translation>&amp;Open Project…</translation>
    </message>
    <message>
        <source>最近的项目(&amp;R)</source>
        <translation>&amp;Recent Projects</translation>
    </message>
    <message>
        <source>（无）</source>
        <translation>(None)</translation>
    </message>
    <message>
        <source>清除列表</source>
        <translation>Clear List</translation>
    </message>
    <message>
        <source>打开项目</source>
        <translation>Open Project</translation>
    </message>
    <message>
        <source>上次的项目文件已损坏，已移到 %1。程序以空项目启动。

%2</source>
        <translation>The last project file was damaged and has been moved to %1. The program starts with an empty project.

%2</translation>
    </message>
    <message>
        <source>无法打开项目</source>
        <translation>Cannot Open Project</translation>
    </message>
    <message>
        <source>已打开项目: %1</source>
        <translation>Opened project: %1</translation>
    </message>
    <message>
        <source>项目的视频不是普通文件，项目未打开：
%1</source>
        <translation>The project&apos;s video is not a regular file; the project was not opened:
%1</translation>
    </message>
    <message>
        <source>正在打开项目: %1</source>
        <translation>Opening project: %1</translation>
    </message>
    <message>
        <source>上次的项目由较新版本的 TovalySoft 保存，这个版本无法打开。程序以空项目启动，项目文件保留在原处：%1

%2</source>
        <translation>The last project was saved by a newer version of TovalySoft, which this version cannot open. The program starts with an empty project; the project file stays where it is: %1

%2</translation>
    </message>
    <message>
        <source>上次的项目未能打开，程序以空项目启动。项目文件保留在原处：%1

%2</source>
        <translation>The last project could not be opened. The program starts with an empty project; the project file stays where it is: %1

%2</translation>
    </message>
    <message>
        <source>所选的不是视频文件：
%1</source>
        <translation>The chosen item is not a video file:
%1</translation>
    </message>
    <message>
        <source>找不到视频</source>
        <translation>Video Not Found</translation>
    </message>
    <message>
        <source>视频已更改</source>
        <translation>Video Changed</translation>
    </message>
    <message>
        <source>项目的视频已不在原处：
%1

转写稿和片段仍可查看；要预览和导出，请找到这个文件。</source>
        <translation>The project&apos;s video is no longer where it was:
%1

The transcript and the clips can still be read; to preview and export, locate the file.</translation>
    </message>
    <message>
        <source>项目的视频在保存项目之后被更改了：
%1

片段的时间可能不再对应画面。可以找到原来的文件，或继续使用这个文件。</source>
        <translation>The project&apos;s video has changed since the project was saved:
%1

The clip times may no longer match the picture. Locate the original file, or keep using this one.</translation>
    </message>
    <message>
        <source>找到文件…</source>
        <translation>Locate File…</translation>
    </message>
    <message>
        <source>稍后</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>继续使用</source>
        <translation>Keep Using It</translation>
    </message>
    <message>
        <source>找到视频文件</source>
        <translation>Locate the Video File</translation>
    </message>
    <message>
        <source>视频文件 (*.mp4 *.mov *.mkv *.avi *.webm)</source>
        <translation>Video files (*.mp4 *.mov *.mkv *.avi *.webm)</translation>
    </message>
    <message>
        <source>继续上次的项目？</source>
        <translation>Continue the Saved Project?</translation>
    </message>
    <message>
        <source>这个视频已有保存的项目（%1 个片段）。继续将保留它的转写稿、片段和裁剪，不会重新转写或分析；重新开始将丢弃它们。</source>
        <translation>This video has a saved project (%1 clips). Continuing keeps its transcript, clips and trims, with nothing transcribed or analysed again; starting fresh discards them.</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>重新开始</source>
        <translation>Start Fresh</translation>
    </message>
    <message>
        <source>&lt;h2&gt;TovalySoft v%1&lt;/h2&gt;&lt;p&gt;长视频自动裁剪短视频工具（%2）&lt;/p&gt;&lt;p&gt;视频不上传，全在本地处理。&lt;/p&gt;&lt;p&gt;AI 仅分析文字稿，视频文件不离开你的电脑。&lt;/p&gt;</source>
        <translation>&lt;h2&gt;TovalySoft v%1&lt;/h2&gt;&lt;p&gt;Automatically clip long videos into shorts (%2)&lt;/p&gt;&lt;p&gt;Videos are never uploaded. All processing stays on this device.&lt;/p&gt;&lt;p&gt;AI only analyzes the transcript; video files never leave your computer.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>正在等待浏览器完成登录。要取消这次登录吗？</source>
        <translation>Waiting for the browser to finish sign-in. Cancel this sign-in?</translation>
    </message>
    <message>
        <source>如果浏览器没有打开，可以在详细信息中复制登录地址，手动粘贴到浏览器中打开。</source>
        <translation>If the browser did not open, copy the sign-in address from the details and paste it into a browser.</translation>
    </message>
    <message>
        <source>继续等待</source>
        <translation>Keep Waiting</translation>
    </message>
    <message>
        <source>取消登录</source>
        <translation>Cancel Sign-in</translation>
    </message>
    <message>
        <source>已取消登录</source>
        <translation>Sign-in canceled</translation>
    </message>
    <message>
        <source>主窗口初始化完成（各模块信号已连接）</source>
        <translation>Main window initialization complete (all module signals connected)</translation>
    </message>
    <message>
        <source>就绪 — 请导入视频文件开始使用</source>
        <translation>Ready — Import a video file to get started</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>正在导出。退出将停止导出。
已完成的文件会保留，未完成的文件会被删除。

确定退出吗？</source>
        <translation>An export is in progress. Quitting will stop it.
Completed files are kept. Incomplete files are deleted.

Quit anyway?</translation>
    </message>
    <message>
        <source>TovalySoft — 长视频自动裁剪短视频</source>
        <translation>TovalySoft — Auto-clip Long Videos into Shorts</translation>
    </message>
    <message>
        <source>设置(&amp;S)</source>
        <translation>Settings(&amp;S)</translation>
    </message>
    <message>
        <source>基础设置(&amp;B)...</source>
        <translation>Preferences(&amp;B)...</translation>
    </message>
    <message>
        <source>打开「基础设置」对话框</source>
        <translation>Opening Preferences dialog</translation>
    </message>
    <message>
        <source>基础设置已保存</source>
        <translation>Preferences saved</translation>
    </message>
    <message>
        <source>基础设置已取消</source>
        <translation>Preferences cancelled</translation>
    </message>
    <message>
        <source>界面语言(&amp;L)...</source>
        <translation>Language(&amp;L)...</translation>
    </message>
    <message>
        <source>导出文件夹(&amp;O)...</source>
        <translation>Export Folder(&amp;O)...</translation>
    </message>
    <message>
        <source>发送反馈(&amp;F)...</source>
        <translation>Send Feedback(&amp;F)...</translation>
    </message>
    <message>
        <source>退出(&amp;Q)</source>
        <translation>Quit(&amp;Q)</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>File(&amp;F)</translation>
    </message>
    <message>
        <source>导入视频(&amp;I)</source>
        <translation>Import Video(&amp;I)</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>Help(&amp;H)</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>离开本机的数据...</source>
        <translation>What Left This Computer...</translation>
    </message>
    <message>
        <source>新版本 %1 已发布。本程序由系统的软件包管理器安装，请用它更新（例如 sudo apt update &amp;&amp; sudo apt upgrade）。</source>
        <translation>Version %1 is available. This copy was installed by the system&apos;s package manager: update it there (for example sudo apt update &amp;&amp; sudo apt upgrade).</translation>
    </message>
    <message>
        <source>当前已是最新版本（%1）。</source>
        <translation>You are on the latest version (%1).</translation>
    </message>
    <message>
        <source>正在检查或下载更新，请稍候。</source>
        <translation>An update check or download is already in progress. Please wait.</translation>
    </message>
    <message>
        <source>正在检查更新…</source>
        <translation>Checking for updates…</translation>
    </message>
    <message>
        <source>关于 TovalySoft</source>
        <translation>About TovalySoft</translation>
    </message>
    <message>
        <source>Google 登录</source>
        <translation>Sign in with Google</translation>
    </message>
    <message>
        <source>长视频 → 短视频  |  AI 驱动  |  本地处理</source>
        <translation>Long Video → Shorts  |  AI-Powered  |  Local Processing</translation>
    </message>
    <message>
        <source>生成推荐片段</source>
        <translation>Generate Recommended Clips</translation>
    </message>
    <message>
        <source>将先自动转写语音，再调用云端 AI 生成推荐片段。请在「设置 → 基础设置」中配置 Whisper（完整安装包可自带）；AI 分析需 Google 登录。</source>
        <translation>Speech will be transcribed first, then cloud AI will generate clip suggestions. Configure Whisper in Settings → Preferences (included in full installer). AI analysis requires Google sign-in.</translation>
    </message>
    <message>
        <source>🔍 开始生成推荐片段</source>
        <translation>🔍 Generate Clips</translation>
    </message>
    <message>
        <source>调试日志</source>
        <translation>Debug Log</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>开启「设置 → 调试日志」后，此处显示各步骤详情</source>
        <translation>Turn on Settings → Debug Log to see the details of each step here</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>当前导出目录：%1</source>
        <translation>Current export folder: %1</translation>
    </message>
    <message>
        <source>选择导出目录</source>
        <translation>Choose Export Folder</translation>
    </message>
    <message>
        <source>导出目录已更新。本次导出仍保存到原来的文件夹，新目录从下次导出生效。</source>
        <translation>Export folder updated. This export still saves to the original folder. The new folder applies next time.</translation>
    </message>
    <message>
        <source>导出目录已设置为：%1</source>
        <translation>Export folder set to: %1</translation>
    </message>
    <message>
        <source>&lt;h2&gt;TovalySoft v%1&lt;/h2&gt;&lt;p&gt;长视频自动裁剪短视频工具（Windows）&lt;/p&gt;&lt;p&gt;视频不上传，全在本地处理。&lt;/p&gt;&lt;p&gt;AI 仅分析文字稿，视频文件不离开你的电脑。&lt;/p&gt;</source>
        <translation>&lt;h2&gt;TovalySoft v%1&lt;/h2&gt;&lt;p&gt;Automatically clip long videos into shorts (Windows)&lt;/p&gt;&lt;p&gt;Videos are never uploaded. All processing stays on this device.&lt;/p&gt;&lt;p&gt;AI only analyzes the transcript; video files never leave your computer.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>官方网站</source>
        <translation>Official Website</translation>
    </message>
    <message>
        <source>隐私政策</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>服务条款</source>
        <translation>Terms of Service</translation>
    </message>
    <message>
        <source>当前分析：云端模型偏好 %1（失败将自动兜底）</source>
        <translation>Current analysis: Preferred cloud model %1 (auto-fallback on failure)</translation>
    </message>
    <message>
        <source>当前分析：云端自动模型（按服务端顺序/兜底）</source>
        <translation>Current analysis: Cloud auto model (server order / fallback)</translation>
    </message>
    <message>
        <source>文字稿：未生成</source>
        <translation>Transcript: Not generated</translation>
    </message>
    <message>
        <source>文字稿：已就绪（%1 字符）</source>
        <translation>Transcript: Ready (%1 chars)</translation>
    </message>
    <message>
        <source>状态：正在转写语音…</source>
        <translation>Status: Transcribing speech…</translation>
    </message>
    <message>
        <source>状态：正在 AI 分析…</source>
        <translation>Status: Running AI analysis…</translation>
    </message>
    <message>
        <source>状态：分析完成（%1 个片段）</source>
        <translation>Status: Analysis complete (%1 clips)</translation>
    </message>
    <message>
        <source>状态：就绪，可开始生成推荐片段</source>
        <translation>Status: Ready to generate clips</translation>
    </message>
    <message>
        <source>状态：请先导入视频</source>
        <translation>Status: Import a video first</translation>
    </message>
    <message>
        <source>继续即表示你同意 &lt;a href=&quot;%1&quot;&gt;服务条款&lt;/a&gt; 与 &lt;a href=&quot;%2&quot;&gt;隐私政策&lt;/a&gt;。&lt;br&gt;Google 账号仅用于登录；你的视频始终保留在本机，不会上传。</source>
        <translation>By continuing you agree to the &lt;a href=&quot;%1&quot;&gt;Terms of Service&lt;/a&gt; and &lt;a href=&quot;%2&quot;&gt;Privacy Policy&lt;/a&gt;.&lt;br&gt;Your Google account is used only to sign in; your videos stay on this computer and are never uploaded.</translation>
    </message>
    <message>
        <source>使用 Google 账号登录</source>
        <translation>Sign in with Google</translation>
    </message>
    <message>
        <source>用户名：%1
邮箱：%2</source>
        <translation>Username: %1
Email: %2</translation>
    </message>
    <message>
        <source>将打开浏览器完成 Google 登录。</source>
        <translation>This will open your browser to finish Google sign-in.</translation>
    </message>
    <message>
        <source>继续登录</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>登录中…</source>
        <translation>Signing in…</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>Sign Out</translation>
    </message>
    <message>
        <source>确定要退出登录吗？</source>
        <translation>Are you sure you want to sign out?</translation>
    </message>
    <message>
        <source>登录已过期，请重新登录</source>
        <translation>Session expired. Please sign in again</translation>
    </message>
    <message>
        <source>登录已过期</source>
        <translation>Session Expired</translation>
    </message>
    <message>
        <source>登录状态已过期，请重新登录后再试。</source>
        <translation>Your session has expired. Please sign in again and try again.</translation>
    </message>
    <message>
        <source>去登录</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>需要登录</source>
        <translation>Sign In Required</translation>
    </message>
    <message>
        <source>请先使用 Google 登录后再生成推荐片段。</source>
        <translation>Please sign in with Google before generating recommended clips.</translation>
    </message>
    <message>
        <source>无法开始分析</source>
        <translation>Cannot Start Analysis</translation>
    </message>
    <message>
        <source>正在生成推荐片段</source>
        <translation>Generating Recommended Clips</translation>
    </message>
    <message>
        <source>正在转写语音…</source>
        <translation>Transcribing speech…</translation>
    </message>
    <message>
        <source>开始合并流程：先转写再 AI 分析（语言=%1）</source>
        <translation>Starting combined flow: transcribe then AI analysis (language=%1)</translation>
    </message>
    <message>
        <source>需要语音转写</source>
        <translation>Transcription Required</translation>
    </message>
    <message>
        <source>生成推荐片段前需先转写语音。
本地 Whisper 未配置且 Whisper API Key 为空。
请在「设置 → 基础设置」中配置本地 Whisper 路径或填写 OpenAI Whisper API Key。</source>
        <translation>Speech must be transcribed before generating clips.
Local Whisper is not configured and Whisper API Key is empty.
Configure local Whisper or OpenAI Whisper API Key in Settings → Preferences.</translation>
    </message>
    <message>
        <source>转写完成，继续 AI 分析</source>
        <translation>Transcription complete, continuing AI analysis</translation>
    </message>
    <message>
        <source>转写失败</source>
        <translation>Transcription Failed</translation>
    </message>
    <message>
        <source>转写失败，无法继续 AI 分析。
%1</source>
        <translation>Transcription failed; cannot continue AI analysis.
%1</translation>
    </message>
    <message>
        <source>转写失败: %1</source>
        <translation>Transcription failed: %1</translation>
    </message>
    <message>
        <source>状态：转写失败</source>
        <translation>Status: Transcription failed</translation>
    </message>
    <message>
        <source>startAiAnalysisInternal 提供方=%1，凭证就绪=%2</source>
        <translation>startAiAnalysisInternal provider=%1, credentials ready=%2</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>正在 AI 分析…</source>
        <translation>Running AI analysis…</translation>
    </message>
    <message>
        <source>正在 AI 分析文字稿…</source>
        <translation>AI analyzing transcript…</translation>
    </message>
    <message>
        <source>分析失败</source>
        <translation>Analysis Failed</translation>
    </message>
    <message>
        <source>分析失败: %1</source>
        <translation>Analysis failed: %1</translation>
    </message>
    <message>
        <source>状态：分析失败</source>
        <translation>Status: Analysis failed</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>正在导出视频，导出完毕后可以导入视频。</source>
        <translation>A video export is in progress. You can import a video after it finishes.</translation>
    </message>
    <message>
        <source>我知道了</source>
        <translation>Got it</translation>
    </message>
    <message>
        <source>正在导入: %1</source>
        <translation>Importing: %1</translation>
    </message>
    <message>
        <source>导入失败</source>
        <translation>Import Failed</translation>
    </message>
    <message>
        <source>导入失败: %1</source>
        <translation>Import failed: %1</translation>
    </message>
    <message>
        <source>阶段变更 stage=%1</source>
        <translation>Stage changed stage=%1</translation>
    </message>
    <message>
        <source>正在导入视频...</source>
        <translation>Importing video...</translation>
    </message>
    <message>
        <source>正在语音转文字...</source>
        <translation>Transcribing audio...</translation>
    </message>
    <message>
        <source>正在 AI 分析高光片段...</source>
        <translation>AI analyzing highlights...</translation>
    </message>
    <message>
        <source>分析完成 — %1 个推荐片段</source>
        <translation>Analysis complete — %1 recommended clips</translation>
    </message>
    <message>
        <source>正在导出...</source>
        <translation>Exporting...</translation>
    </message>
    <message>
        <source>导出完成！</source>
        <translation>Export complete!</translation>
    </message>
    <message>
        <source>出错了</source>
        <translation>Error occurred</translation>
    </message>
    <message>
        <source>请先使用 Google 账号登录后再发送反馈，以便我们关联您的用户 ID 并回复您。</source>
        <translation>Please sign in with Google before sending feedback so we can link your user ID and reply to you.</translation>
    </message>
    <message>
        <source>「%1」尚未就绪</source>
        <translation>%1 is not available yet.</translation>
    </message>
    <message>
        <source>片段 #%1 裁剪已更新: %2</source>
        <translation>Clip #%1 trim updated: %2</translation>
    </message>
    <message>
        <source>片段 #%1 已重置为 AI 建议</source>
        <translation>Clip #%1 reset to AI suggestion</translation>
    </message>
    <message>
        <source>导出请求，已选片段数=%1</source>
        <translation>Export requested, selected clip count=%1</translation>
    </message>
    <message>
        <source>请先选择要导出的片段</source>
        <translation>Please select clips to export first</translation>
    </message>
    <message>
        <source>已有导出任务正在执行，请稍候。</source>
        <translation>An export task is already in progress. Please wait.</translation>
    </message>
    <message>
        <source>请先指定输出目录。</source>
        <translation>Please specify an output directory first.</translation>
    </message>
    <message>
        <source>请先使用 Google 登录后再导出片段。</source>
        <translation>Please sign in with Google before exporting clips.</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>确认导出</source>
        <translation>Confirm Export</translation>
    </message>
    <message>
        <source>即将导出 %1 个片段

画面比例: %2
裁剪: %3
字幕: %4 (%5)
模糊背景: %6
水印: %7
输出目录: %8

是否开始导出？</source>
        <translation>About to export %1 clip(s)

Aspect Ratio: %2
Crop: %3
Subtitles: %4 (%5)
Blur Background: %6
Watermark: %7
Output Directory: %8

Start export?</translation>
    </message>
    <message>
        <source>精确重编码（将应用画面比例、字幕、水印、模糊背景）</source>
        <translation>Precise re-encode (applies aspect ratio, subtitles, watermark, and blur background)</translation>
    </message>
    <message>
        <source>快速裁剪（不重编码）。入出点可能对齐到关键帧，与预览可能有少量偏差</source>
        <translation>Fast crop (no re-encode). In/out points may snap to keyframes and differ slightly from the preview.</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>正在导出片段</source>
        <translation>Exporting Clips</translation>
    </message>
    <message>
        <source>准备导出 %1 个片段…</source>
        <translation>Preparing to export %1 clip(s)…</translation>
    </message>
    <message>
        <source>导出中 %1/%2</source>
        <translation>Exporting %1/%2</translation>
    </message>
    <message>
        <source>正在处理: %1</source>
        <translation>Processing: %1</translation>
    </message>
    <message>
        <source>导出中 %1/%2 — %3</source>
        <translation>Exporting %1/%2 — %3</translation>
    </message>
    <message>
        <source>导出进度 %1%</source>
        <translation>Export progress %1%</translation>
    </message>
    <message>
        <source>片段导出成功: %1</source>
        <translation>Clip export succeeded: %1</translation>
    </message>
    <message>
        <source>片段导出失败: %1</source>
        <translation>Clip export failed: %1</translation>
    </message>
    <message>
        <source>取消导出</source>
        <translation>Cancel Export</translation>
    </message>
    <message>
        <source>确定要取消当前导出吗？已完成的文件不会被删除。</source>
        <translation>Are you sure you want to cancel the current export? Completed files will not be deleted.</translation>
    </message>
    <message>
        <source>导出完成</source>
        <translation>Export Complete</translation>
    </message>
    <message>
        <source>全部 %1 个片段导出成功！

保存位置: %2</source>
        <translation>All %1 clip(s) exported successfully!

Saved to: %2</translation>
    </message>
    <message>
        <source>导出文件夹没有写入权限。这是文件夹权限问题，不是程序故障。
请在「设置 → 导出文件夹」中更换目录，或取消该文件夹的只读限制。</source>
        <translation>The export folder is not writable. This is a folder permission problem, not a program fault.
Choose another folder in Settings → Export Folder, or turn off the folder&apos;s read-only setting.</translation>
    </message>
    <message>
        <source>无法启动 FFmpeg。这是程序组件问题，不是文件夹权限问题。
请确认程序自带的 ffmpeg 可用，并查看调试日志。</source>
        <translation>FFmpeg could not be started. This is a program component problem, not a folder permission problem.
Make sure the bundled ffmpeg is available, and review the debug log.</translation>
    </message>
    <message>
        <source>导出处理失败。这是程序问题，不是文件夹权限问题。
FFmpeg 已启动，但没有完成写入。请查看调试日志。</source>
        <translation>Export processing failed. This is a program problem, not a folder permission problem.
FFmpeg started, but the file was not written. Review the debug log.</translation>
    </message>
    <message>
        <source>请查看调试日志了解原因。</source>
        <translation>Review the debug log for the cause.</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export Failed</translation>
    </message>
    <message>
        <source>所有 %1 个片段导出失败。

%2

当前目录: %3</source>
        <translation>All %1 clip(s) failed to export.

%2

Current folder: %3</translation>
    </message>
    <message>
        <source>导出部分完成</source>
        <translation>Export Partially Complete</translation>
    </message>
    <message>
        <source>导出完成: %1 成功, %2 失败

%3

保存位置: %4</source>
        <translation>Export finished: %1 succeeded, %2 failed

%3

Saved to: %4</translation>
    </message>
    <message>
        <source>导出已取消</source>
        <translation>Export cancelled</translation>
    </message>
    <message>
        <source>片段 %1：%2</source>
        <translation>Clip %1: %2</translation>
    </message>
    <message>
        <source>导出的文件没有通过检查，已被删除。这是处理问题，不是文件夹权限问题。</source>
        <translation>An exported file did not pass its check and was removed. This is a processing problem, not a folder permission problem.</translation>
    </message>
    <message>
        <source>无法生成推荐片段</source>
        <translation>Cannot Generate Clips</translation>
    </message>
    <message>
        <source>这个视频没有音轨，无法转写语音，因此不能生成推荐片段。
请导入带有声音的视频。</source>
        <translation>This video has no audio track, so its speech cannot be transcribed and no clips can be recommended.
Import a video with sound.</translation>
    </message>
    <message>
        <source>预览快捷键...</source>
        <translation>Preview Shortcuts...</translation>
    </message>
    <message>
        <source>预览快捷键</source>
        <translation>Preview Shortcuts</translation>
    </message>
    <message>
        <source>导出文件与源视频是同一个文件，已跳过，源视频未被改动：
%1</source>
        <translation>An export file would have been the source video itself; it was skipped and the source video is unchanged:
%1</translation>
    </message>
</context>
<context>
    <name>LanguageSettingsDialog</name>
    <message>
        <source>界面语言</source>
        <translation>Interface Language</translation>
    </message>
    <message>
        <source>选择应用界面显示语言。保存后立即生效。</source>
        <translation>Choose the display language for the app. Changes apply immediately after you click OK.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>BasicSettingsDialog</name>
    <message>
        <source>基础设置</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>选择用于文字稿高光分析的 AI 服务。
• Google Gemini：通过 Tovaly 云端代理，使用 Google 登录会话，不在此填写模型 Key。
• DeepSeek：密钥保存在本机，仅发往 DeepSeek。</source>
        <translation>Choose the AI service for transcript highlight analysis.
• Google Gemini: via Tovaly cloud proxy using your Google sign-in session; no model Key needed here.
• DeepSeek: key is stored locally and sent only to DeepSeek.</translation>
    </message>
    <message>
        <source>优先使用模型：</source>
        <translation>Preferred Model:</translation>
    </message>
    <message>
        <source>Gemini（云端代理）：</source>
        <translation>Gemini (Cloud Proxy):</translation>
    </message>
    <message>
        <source>模型列表状态：</source>
        <translation>Model List Status:</translation>
    </message>
    <message>
        <source>OpenAI API Key（大文件云端转写回退）</source>
        <translation>OpenAI API Key (cloud transcription fallback for large files)</translation>
    </message>
    <message>
        <source>Whisper API Key：</source>
        <translation>Whisper API Key:</translation>
    </message>
    <message>
        <source>系统凭据存储不可用：密钥仅在本次运行中保留，不会写入磁盘。</source>
        <translation>The system credential store is unavailable: keys are kept for this run only and never written to disk.</translation>
    </message>
    <message>
        <source>填写 OpenAI API Key 后，当音频 &gt; 25MB 时自动上传压缩音频至云端转写。
仅上传音频（不上传视频），留空则始终使用本地转写。</source>
        <translation>With an OpenAI API Key, audio &gt; 25MB is automatically compressed and uploaded for cloud transcription.
Only audio is uploaded (not video). Leave empty to always use local transcription.</translation>
    </message>
    <message>
        <source>语音转写（安装包内置）</source>
        <translation>Transcription (bundled)</translation>
    </message>
    <message>
        <source>自定义 FFmpeg / Whisper / 模型路径（开发者或特殊环境）</source>
        <translation>Custom FFmpeg / Whisper / Model paths (developer or special environment)</translation>
    </message>
    <message>
        <source>留空则优先使用安装目录 tools/ffmpeg</source>
        <translation>Leave empty to use tools/ffmpeg from the installation directory</translation>
    </message>
    <message>
        <source>FFmpeg：</source>
        <translation>FFmpeg:</translation>
    </message>
    <message>
        <source>留空则使用 tools/whisper-cli 或 main</source>
        <translation>Leave empty to use tools/whisper-cli or main</translation>
    </message>
    <message>
        <source>whisper-cli：</source>
        <translation>whisper-cli:</translation>
    </message>
    <message>
        <source>留空则使用 models/ 下 ggml-*.bin</source>
        <translation>Leave empty to use ggml-*.bin under models/</translation>
    </message>
    <message>
        <source>模型文件：</source>
        <translation>Model File:</translation>
    </message>
    <message>
        <source>留空或 auto=自动检测中英；zh=仅中文；en=仅英文（勿对中文视频填 en）</source>
        <translation>Leave empty or auto for Chinese/English detection; zh=Chinese only; en=English only (do not set en for Chinese videos)</translation>
    </message>
    <message>
        <source>转写语言 (-l)：</source>
        <translation>Transcription Language (-l):</translation>
    </message>
    <message>
        <source>中文或中英混合视频请留空/填 auto。填 en 会导致 Whisper 按英文识别并产生虚假字幕。</source>
        <translation>For Chinese or mixed Chinese/English videos, leave empty or set auto. Setting en forces English recognition and can produce fake captions.</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>选择文件</source>
        <translation>Select File</translation>
    </message>
    <message>
        <source>所有文件 (*.*);;可执行文件 (*.exe)</source>
        <translation>All files (*.*);;Executable files (*.exe)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>自动（按服务端顺序与兜底）</source>
        <translation>Auto (server order with fallback)</translation>
    </message>
    <message>
        <source>deepseek_primary（默认）</source>
        <translation>deepseek_primary (default)</translation>
    </message>
    <message>
        <source>gemini_primary（默认）</source>
        <translation>gemini_primary (default)</translation>
    </message>
    <message>
        <source>Gemini：请配置进程环境变量 TOVALY_API_BASE_URL（Cloud Functions 根地址）。
当前检测：%1</source>
        <translation>Gemini: set the process environment variable TOVALY_API_BASE_URL (Cloud Functions root address).
Current status: %1</translation>
    </message>
    <message>
        <source>已设置</source>
        <translation>Configured</translation>
    </message>
    <message>
        <source>未设置 TOVALY_API_BASE_URL</source>
        <translation>TOVALY_API_BASE_URL not set</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>基础设置已保存：模型偏好=%1，转写可用=%2，内置组件=%3</source>
        <translation>Preferences saved: model preference=%1, transcription available=%2, bundled components=%3</translation>
    </message>
    <message>
        <source>未设置 TOVALY_API_BASE_URL，使用本地默认模型选项。</source>
        <translation>TOVALY_API_BASE_URL not set, using local default model options.</translation>
    </message>
    <message>
        <source>正在从服务端拉取模型列表…</source>
        <translation>Fetching model list from server…</translation>
    </message>
    <message>
        <source>拉取失败：%1（保留本地默认列表）</source>
        <translation>Fetch failed: %1 (keeping local default list)</translation>
    </message>
    <message>
        <source>拉取失败：模型列表返回非 JSON。</source>
        <translation>Fetch failed: model list response is not JSON.</translation>
    </message>
    <message>
        <source>服务端未配置可用模型，保留默认列表。</source>
        <translation>No available models configured on server, keeping default list.</translation>
    </message>
    <message>
        <source>已从服务端加载 %1 个模型。</source>
        <translation>Loaded %1 models from server.</translation>
    </message>
</context>
<context>
    <name>BusyOverlayWidget</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>VideoImporter</name>
    <message>
        <source>开始导入: %1</source>
        <translation>Starting import: %1</translation>
    </message>
    <message>
        <source>失败：文件不存在</source>
        <translation>Failed: file does not exist</translation>
    </message>
    <message>
        <source>文件不存在: %1</source>
        <translation>File does not exist: %1</translation>
    </message>
    <message>
        <source>失败：扩展名不支持 .%1</source>
        <translation>Failed: unsupported extension .%1</translation>
    </message>
    <message>
        <source>不支持的格式: .%1
支持的格式: MP4, MOV, MKV, AVI, WebM</source>
        <translation>Unsupported format: .%1
Supported formats: MP4, MOV, MKV, AVI, WebM</translation>
    </message>
    <message>
        <source>失败：文件大小为 0</source>
        <translation>Failed: file size is 0</translation>
    </message>
    <message>
        <source>文件为空: %1</source>
        <translation>File is empty: %1</translation>
    </message>
    <message>
        <source>失败：无法读取视频流（%1）</source>
        <translation>Failed: no readable video stream (%1)</translation>
    </message>
    <message>
        <source>无法读取视频: %1
文件中找不到可读的视频流（文件可能已损坏，或并不是视频）</source>
        <translation>Cannot read the video: %1
No readable video stream was found in the file (it may be damaged, or it is not a video).</translation>
    </message>
    <message>
        <source>写入上下文，阶段=Importing</source>
        <translation>Writing context, stage=Importing</translation>
    </message>
    <message>
        <source>导入成功(ffprobe): %1，%2</source>
        <translation>Import succeeded (ffprobe): %1, %2</translation>
    </message>
    <message>
        <source>导入成功(回退): %1，大小=%2 字节，时长=%3 秒（%4）</source>
        <translation>Import succeeded (fallback): %1, size=%2 bytes, duration=%3 seconds (%4)</translation>
    </message>
    <message>
        <source>无精确探测</source>
        <translation>No precise probing</translation>
    </message>
    <message>
        <source>导入成功: %1 (%2 MB)</source>
        <translation>Import succeeded: %1 (%2 MB)</translation>
    </message>
    <message>
        <source>未找到 ffprobe</source>
        <translation>ffprobe was not found.</translation>
    </message>
    <message>
        <source>ffprobe 超时</source>
        <translation>ffprobe timed out.</translation>
    </message>
    <message>
        <source>ffprobe 退出码=%1: %2</source>
        <translation>ffprobe exited with code %1: %2</translation>
    </message>
    <message>
        <source>JSON 解析失败: %1</source>
        <translation>JSON parsing failed: %1</translation>
    </message>
    <message>
        <source>ffmpeg 探测超时</source>
        <translation>ffmpeg probe timed out.</translation>
    </message>
    <message>
        <source>ffmpeg stderr 无 Duration</source>
        <translation>ffmpeg stderr did not contain a duration.</translation>
    </message>
</context>
<context>
    <name>VideoExportService</name>
    <message>
        <source>片段 %1 的响度无法测量（可能没有音轨），按原音量导出</source>
        <translation>The loudness of clip %1 could not be measured (no audio track?); exported at its own level</translation>
    </message>
    <message>
        <source>片段 %1 的声音为静音，跳过响度标准化</source>
        <translation>Clip %1 is silent; loudness normalisation skipped</translation>
    </message>
    <message>
        <source>片段 %1 的响度 %2 LUFS，真峰值 %3 dBTP，标准化到 %4 LUFS</source>
        <translation>Clip %1: loudness %2 LUFS, true peak %3 dBTP, normalised to %4 LUFS</translation>
    </message>
    <message>
        <source>忽略重复启动：导出任务正在执行</source>
        <translation>Ignoring duplicate start: export task already running</translation>
    </message>
    <message>
        <source>快速裁剪条件不满足（比例、字幕、水印或模糊背景），改用精确重编码</source>
        <translation>Fast crop requirements are not met (aspect ratio, subtitles, watermark, or blur background). Using precise re-encode.</translation>
    </message>
    <message>
        <source>导出文件夹不可写: %1</source>
        <translation>Export folder is not writable: %1</translation>
    </message>
    <message>
        <source>无法创建临时目录</source>
        <translation>Failed to create temporary directory</translation>
    </message>
    <message>
        <source>批量导出开始: %1 个片段, 模式=%2, 比例=%3, 输出=%4x%5, 目录=%6</source>
        <translation>Batch export started: %1 clips, mode=%2, ratio=%3, output=%4x%5, directory=%6</translation>
    </message>
    <message>
        <source>精确</source>
        <translation>Precise</translation>
    </message>
    <message>
        <source>快速</source>
        <translation>Fast</translation>
    </message>
    <message>
        <source>开始导出 %1 个片段…</source>
        <translation>Starting export of %1 clip(s)…</translation>
    </message>
    <message>
        <source>正在导出 %1/%2: %3</source>
        <translation>Exporting %1/%2: %3</translation>
    </message>
    <message>
        <source>片段 %1: %2 %3</source>
        <translation>Clip %1: %2 %3</translation>
    </message>
    <message>
        <source>FFmpeg 进程错误: %1</source>
        <translation>FFmpeg process error: %1</translation>
    </message>
    <message>
        <source>无法启动 ffmpeg: %1</source>
        <translation>Failed to start ffmpeg: %1</translation>
    </message>
    <message>
        <source>片段 %1 导出失败 (exit=%2): %3</source>
        <translation>Clip %1 export failed (exit=%2): %3</translation>
    </message>
    <message>
        <source>片段 %1 导出成功: %2 (%3 KB)</source>
        <translation>Clip %1 export succeeded: %2 (%3 KB)</translation>
    </message>
    <message>
        <source>已删除未完成的导出文件: %1</source>
        <translation>Removed incomplete export file: %1</translation>
    </message>
    <message>
        <source>无法删除未完成的导出文件: %1</source>
        <translation>Could not remove incomplete export file: %1</translation>
    </message>
    <message>
        <source>导出完成: %1 成功</source>
        <translation>Export complete: %1 succeeded</translation>
    </message>
    <message>
        <source>, %1 失败</source>
        <translation>, %1 failed</translation>
    </message>
    <message>
        <source>导出已取消</source>
        <translation>Export cancelled</translation>
    </message>
    <message>
        <source>文件为空</source>
        <translation>The file is empty</translation>
    </message>
    <message>
        <source>文件中没有视频画面</source>
        <translation>The file has no video picture</translation>
    </message>
    <message>
        <source>画面尺寸为 %1×%2，应为 %3×%4</source>
        <translation>Frame size is %1×%2, expected %3×%4</translation>
    </message>
    <message>
        <source>像素宽高比为 %1:%2，应为 1:1</source>
        <translation>Pixel aspect ratio is %1:%2, expected 1:1</translation>
    </message>
    <message>
        <source>时长为 %1 秒，应为 %2 秒</source>
        <translation>Duration is %1 s, expected %2 s</translation>
    </message>
    <message>
        <source>缺少音轨</source>
        <translation>The audio track is missing</translation>
    </message>
    <message>
        <source>未找到 ffprobe</source>
        <translation>ffprobe was not found.</translation>
    </message>
    <message>
        <source>片段 %1 的长度不符（%2），改为以恒定帧率重新编码一次</source>
        <translation>Clip %1 has the wrong length (%2); making it once more at a constant frame rate</translation>
    </message>
    <message>
        <source>关键帧查找失败（%1），快速裁剪的片段改为重编码</source>
        <translation>Keyframe look-up failed (%1); fast-copy clips are re-encoded</translation>
    </message>
    <message>
        <source>片段 %1 的入点前未找到关键帧，改为重编码</source>
        <translation>Clip %1: no keyframe found before its start; re-encoding it</translation>
    </message>
    <message>
        <source>片段 %1 的入点距前一个关键帧 %2 秒（超过 %3 秒），改为重编码以保证范围准确</source>
        <translation>Clip %1: the keyframe before its start is %2 s early (more than %3 s); re-encoding it to keep its range exact</translation>
    </message>
    <message>
        <source>未找到 ffprobe，无法检查导出的文件</source>
        <translation>ffprobe was not found; exported files cannot be checked</translation>
    </message>
    <message>
        <source>无法读取导出的文件: %1</source>
        <translation>Could not read the exported file: %1</translation>
    </message>
    <message>
        <source>片段 %1 检查通过</source>
        <translation>Clip %1 passed its check</translation>
    </message>
    <message>
        <source>片段 %1 未通过检查: %2</source>
        <translation>Clip %1 failed its check: %2</translation>
    </message>
    <message>
        <source>片段 %1 无法只重编码开头（%2）</source>
        <translation>Clip %1: its start cannot be re-encoded on its own (%2)</translation>
    </message>
    <message>
        <source>入点后未找到关键帧</source>
        <translation>no keyframe after its start</translation>
    </message>
    <message>
        <source>关键帧之后有先显示的帧（开放式 GOP）</source>
        <translation>frames after the keyframe are shown before it (open GOP)</translation>
    </message>
    <message>
        <source>下一个关键帧在片段结束之后</source>
        <translation>the next keyframe comes after the clip&apos;s end</translation>
    </message>
    <message>
        <source>无法写入拼接列表</source>
        <translation>the join list could not be written</translation>
    </message>
    <message>
        <source>片段 %1 的入点距前一个关键帧 %2 秒：只重编码开头 %3 帧（到 %4 秒处的关键帧），其余直接复制</source>
        <translation>Clip %1: the keyframe before its start is %2 s early; re-encoding only its first %3 frames (up to the keyframe at %4 s) and copying the rest</translation>
    </message>
    <message>
        <source>片段 %1 的开头重编码未成功（%2），改为完整重编码</source>
        <translation>Clip %1: re-encoding only its start did not work (%2); re-encoding it in full</translation>
    </message>
    <message>
        <source>无法比较第一帧: %1</source>
        <translation>The first frame could not be compared: %1</translation>
    </message>
    <message>
        <source>第一帧与入点处的画面不同（平均差 %1）</source>
        <translation>The first frame differs from the picture at the start (mean difference %1)</translation>
    </message>
    <message>
        <source>画面无法解码: %1</source>
        <translation>The picture does not decode: %1</translation>
    </message>
    <message>
        <source>导出文件与源视频是同一个文件，已跳过，源视频未被改动：%1</source>
        <translation>The export file would be the source video itself; it was skipped and the source video is unchanged: %1</translation>
    </message>
</context>
<context>
    <name>ThumbnailService</name>
    <message>
        <source>未配置 FFmpeg，无法生成缩略图</source>
        <translation>FFmpeg not configured, cannot generate thumbnails</translation>
    </message>
    <message>
        <source>生成缩略图: 间隔=%1s, 尺寸=%2x%3, 预计=%4帧</source>
        <translation>Generating thumbnails: interval=%1s, size=%2x%3, estimated=%4 frames</translation>
    </message>
    <message>
        <source>正在生成缩略图时间轴…</source>
        <translation>Generating thumbnail timeline…</translation>
    </message>
    <message>
        <source>FFmpeg 进程错误: %1</source>
        <translation>FFmpeg process error: %1</translation>
    </message>
    <message>
        <source>无法启动 ffmpeg</source>
        <translation>Failed to start ffmpeg</translation>
    </message>
    <message>
        <source>FFmpeg 缩略图生成失败 (exit=%1)</source>
        <translation>FFmpeg thumbnail generation failed (exit=%1)</translation>
    </message>
    <message>
        <source>缩略图生成完成: %1 帧</source>
        <translation>Thumbnail generation complete: %1 frames</translation>
    </message>
    <message>
        <source>缩略图就绪（%1 帧）</source>
        <translation>Thumbnails ready (%1 frames)</translation>
    </message>
</context>
<context>
    <name>TranscriptionService</name>
    <message>
        <source>转写已取消</source>
        <translation>Transcription cancelled</translation>
    </message>
    <message>
        <source>解析 JSON 成功，字符数=%1，词数=%2，时间轴最大=%3 s</source>
        <translation>JSON parsed: %1 characters, %2 words, timeline up to %3 s</translation>
    </message>
    <message>
        <source>whisper-cli 的 JSON 无法使用（%1），改读 SRT</source>
        <translation>The JSON of whisper-cli is unusable (%1); reading the SRT instead</translation>
    </message>
    <message>
        <source>无法启动（FailedToStart，常见于路径错误或缺少依赖 DLL）</source>
        <translation>Could not start (FailedToStart, usually a bad path or a missing DLL).</translation>
    </message>
    <message>
        <source>进程异常退出（Crashed，常见于与 whisper 版本不匹配的模型、缺 VC 运行库或 CPU 指令不支持）</source>
        <translation>The process crashed (Crashed). This is usually a model that does not match this Whisper build, a missing Visual C++ runtime, or an unsupported CPU instruction.</translation>
    </message>
    <message>
        <source>超时（Timedout）</source>
        <translation>Timed out (Timedout).</translation>
    </message>
    <message>
        <source>读取管道失败（ReadError）</source>
        <translation>Failed to read from the pipe (ReadError).</translation>
    </message>
    <message>
        <source>写入管道失败（WriteError）</source>
        <translation>Failed to write to the pipe (WriteError).</translation>
    </message>
    <message>
        <source>未知错误（UnknownError）</source>
        <translation>Unknown error (UnknownError).</translation>
    </message>
    <message>
        <source>忽略重复启动：已有转写任务在执行</source>
        <translation>Ignoring a second start: a transcription is already running</translation>
    </message>
    <message>
        <source>请先导入视频文件。</source>
        <translation>Please import a video file first.</translation>
    </message>
    <message>
        <source>本地转写未配置且 Whisper API Key 为空。
请在「设置 → 基础设置」中配置本地 Whisper 路径或填写 OpenAI Whisper API Key。</source>
        <translation>Local transcription not configured and Whisper API Key is empty.
Configure local Whisper path or enter OpenAI Whisper API Key in Settings → Preferences.</translation>
    </message>
    <message>
        <source>开始转写，视频=%1，本地可用=%2，云端可用=%3</source>
        <translation>Transcription started, video=%1, local available=%2, cloud available=%3</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>正在准备语音转写…</source>
        <translation>Preparing speech transcription…</translation>
    </message>
    <message>
        <source>无法创建临时目录。</source>
        <translation>Failed to create temporary directory.</translation>
    </message>
    <message>
        <source>正在用 FFmpeg 抽取 16kHz 单声道 WAV…</source>
        <translation>Extracting 16kHz mono WAV with FFmpeg…</translation>
    </message>
    <message>
        <source>启动 ffmpeg: %1 %2</source>
        <translation>Starting ffmpeg: %1 %2</translation>
    </message>
    <message>
        <source>无法启动 ffmpeg（请检查路径是否在 PATH 或设置是否正确）：%1</source>
        <translation>Failed to start ffmpeg (check path or settings): %1</translation>
    </message>
    <message>
        <source>ffmpeg 退出码=%1，stderr 摘要：%2</source>
        <translation>ffmpeg exit code=%1, stderr excerpt: %2</translation>
    </message>
    <message>
        <source>FFmpeg 抽取音频失败（退出码 %1）。详见调试日志中的 stderr。</source>
        <translation>FFmpeg audio extraction failed (exit code %1). See debug log for stderr details.</translation>
    </message>
    <message>
        <source>FFmpeg 未生成预期的 WAV 文件。</source>
        <translation>FFmpeg did not produce the expected WAV file.</translation>
    </message>
    <message>
        <source>FFmpeg 完成，WAV=%1，大小=%2 字节 (%3 MB)</source>
        <translation>FFmpeg finished, WAV=%1, size=%2 bytes (%3 MB)</translation>
    </message>
    <message>
        <source>本地 Whisper 未配置，使用云端 API</source>
        <translation>Local Whisper not configured; using the cloud API</translation>
    </message>
    <message>
        <source>WAV 大小 %1 MB &gt;= 阈值 %2 MB，使用云端 API 加速</source>
        <translation>WAV size %1 MB &gt;= threshold %2 MB; using the cloud API for speed</translation>
    </message>
    <message>
        <source>音频较大，正在压缩并上传至云端处理…</source>
        <translation>Audio is large, compressing and uploading to cloud…</translation>
    </message>
    <message>
        <source>使用本地 whisper-cli 处理</source>
        <translation>Using the local whisper-cli</translation>
    </message>
    <message>
        <source>本地 Whisper 未配置且 API Key 为空，无法转写。</source>
        <translation>Local Whisper not configured and API Key is empty. Cannot transcribe.</translation>
    </message>
    <message>
        <source>正在运行 whisper-cli 转写（可能较慢）…</source>
        <translation>Running whisper-cli transcription (may take a while)…</translation>
    </message>
    <message>
        <source>Whisper 可执行文件或模型路径无效。请检查安装目录 tools / models 或自定义路径。</source>
        <translation>Whisper executable or model path is invalid. Please check the tools / models directory or custom paths.</translation>
    </message>
    <message>
        <source>启动 whisper-cli: %1 %2</source>
        <translation>Starting whisper-cli: %1 %2</translation>
    </message>
    <message>
        <source>无法启动 whisper-cli：%1</source>
        <translation>Failed to start whisper-cli: %1</translation>
    </message>
    <message>
        <source>whisper-cli stderr 摘要：%1</source>
        <translation>whisper-cli stderr excerpt: %1</translation>
    </message>
    <message>
        <source>whisper-cli stdout 摘要：%1</source>
        <translation>whisper-cli stdout excerpt: %1</translation>
    </message>
    <message>
        <source>进程崩溃</source>
        <translation>process crashed</translation>
    </message>
    <message>
        <source>非正常退出</source>
        <translation>abnormal exit</translation>
    </message>
    <message>
        <source>无 stderr。请确认 tools 内 whisper-cli.exe 与 whisper.dll、ggml.dll 等为同一 zip，且 ggml 模型与 whisper 版本匹配。</source>
        <translation>No stderr. Please verify that whisper-cli.exe, whisper.dll, ggml.dll, etc. in tools are from the same zip, and the ggml model matches the whisper version.</translation>
    </message>
    <message>
        <source>whisper-cli %1（退出码 %2）。%3</source>
        <translation>whisper-cli %1 (exit code %2). %3</translation>
    </message>
    <message>
        <source>未找到 whisper 生成的 SRT（尝试过 %1）。</source>
        <translation>Whisper-generated SRT not found (tried %1).</translation>
    </message>
    <message>
        <source>解析 SRT 成功，字幕块折合字符数=%1，时间轴最大=%2 s</source>
        <translation>SRT parsed, transcript characters=%1, latest end=%2 s</translation>
    </message>
    <message>
        <source>正在压缩音频为 MP3（准备上传云端）…</source>
        <translation>Compressing audio to MP3 (preparing cloud upload)…</translation>
    </message>
    <message>
        <source>压缩为 MP3: %1 %2</source>
        <translation>Compressing to MP3: %1 %2</translation>
    </message>
    <message>
        <source>无法启动 ffmpeg 压缩 MP3：%1</source>
        <translation>Failed to start ffmpeg for MP3 compression: %1</translation>
    </message>
    <message>
        <source>ffmpeg 压缩 MP3：%1</source>
        <translation>ffmpeg MP3 compression: %1</translation>
    </message>
    <message>
        <source>ffmpeg MP3 压缩失败 exit=%1: %2</source>
        <translation>ffmpeg MP3 compression failed exit=%1: %2</translation>
    </message>
    <message>
        <source>FFmpeg 压缩音频为 MP3 失败（退出码 %1）。</source>
        <translation>FFmpeg MP3 compression failed (exit code %1).</translation>
    </message>
    <message>
        <source>FFmpeg 未生成预期的 MP3 文件。</source>
        <translation>FFmpeg did not produce the expected MP3 file.</translation>
    </message>
    <message>
        <source>MP3 压缩完成，大小=%1 KB</source>
        <translation>MP3 compression finished, size=%1 KB</translation>
    </message>
    <message>
        <source>警告：MP3 仍超过 25MB，Whisper API 可能拒绝</source>
        <translation>Warning: the MP3 is still larger than 25MB; the Whisper API may refuse it</translation>
    </message>
    <message>
        <source>正在上传音频至 OpenAI Whisper API（仅传音频，不传视频）…</source>
        <translation>Uploading audio to OpenAI Whisper API (audio only, no video)…</translation>
    </message>
    <message>
        <source>Whisper API Key 为空。</source>
        <translation>Whisper API Key is empty.</translation>
    </message>
    <message>
        <source>无法读取压缩后的 MP3 文件。</source>
        <translation>Failed to read the compressed MP3 file.</translation>
    </message>
    <message>
        <source>云端 Whisper 语言参数=%1</source>
        <translation>Cloud Whisper language=%1</translation>
    </message>
    <message>
        <source>自动检测</source>
        <translation>auto-detect</translation>
    </message>
    <message>
        <source>上传到 Whisper API，文件大小=%1 KB</source>
        <translation>Uploading to the Whisper API, file size=%1 KB</translation>
    </message>
    <message>
        <source>Whisper API 调用失败：%1。
%2</source>
        <translation>Whisper API call failed: %1.
%2</translation>
    </message>
    <message>
        <source>Whisper API 错误 HTTP=%1: %2</source>
        <translation>Whisper API error HTTP=%1: %2</translation>
    </message>
    <message>
        <source>API Key 无效或过期</source>
        <translation>API Key invalid or expired</translation>
    </message>
    <message>
        <source>文件过大，超出 Whisper API 限制（25MB）</source>
        <translation>File too large, exceeds Whisper API limit (25MB)</translation>
    </message>
    <message>
        <source>请求过于频繁，请稍后重试</source>
        <translation>Too many requests, please try again later</translation>
    </message>
    <message>
        <source>Whisper API 返回成功，数据量=%1 字节</source>
        <translation>Whisper API answered successfully, %1 bytes</translation>
    </message>
    <message>
        <source>云端转写解析成功，字符数=%1，时间轴最大=%2 s</source>
        <translation>Cloud transcript parsed, characters=%1, latest end=%2 s</translation>
    </message>
    <message>
        <source>Whisper API 返回 JSON 解析失败: %1</source>
        <translation>Could not parse the Whisper API JSON response: %1</translation>
    </message>
    <message>
        <source>Whisper API 返回无有效 segment</source>
        <translation>The Whisper API response has no valid segments.</translation>
    </message>
    <message>
        <source>Whisper API 返回格式无法识别</source>
        <translation>The Whisper API response format was not recognized.</translation>
    </message>
    <message>
        <source>内部错误：上下文丢失。</source>
        <translation>Internal error: context lost.</translation>
    </message>
    <message>
        <source>视频已更换（%1），丢弃旧视频的转写结果</source>
        <translation>The video changed (%1); discarding the old video&apos;s transcript</translation>
    </message>
    <message>
        <source>转写期间导入了新的视频，已丢弃上一个视频的转写结果。请重新开始生成。</source>
        <translation>A new video was imported during transcription, so the previous video&apos;s transcript was discarded. Please start generating again.</translation>
    </message>
    <message>
        <source>疑似幻觉文字稿，拒绝采用：%1</source>
        <translation>Transcript looks hallucinated and was rejected: %1</translation>
    </message>
    <message>
        <source>转写结果疑似无效（%1）。
常见原因：语言被固定为英文，或模型过小。
请在「设置 → 基础设置」将转写语言设为留空/auto（自动检测中英），或改用更大模型后重试。</source>
        <translation>Transcription looks invalid (%1).
Common causes: language forced to English, or model too small.
In Settings → Preferences, leave language empty/auto (detect Chinese &amp; English), or use a larger model and retry.</translation>
    </message>
    <message>
        <source>根据字幕结束时间将 videoDuration 从 %1 调整为 %2 秒</source>
        <translation>Raised videoDuration from %1 to %2 seconds to match the last subtitle end</translation>
    </message>
    <message>
        <source>语音转写完成（%1 字符），可进行 AI 分析</source>
        <translation>Transcription complete (%1 characters), ready for AI analysis</translation>
    </message>
    <message>
        <source>转写成功，已写入 ProjectContext::transcript</source>
        <translation>Transcription succeeded and was stored in ProjectContext::transcript</translation>
    </message>
    <message>
        <source>语音转写完成，共 %1 字符</source>
        <translation>Transcription complete, %1 characters total</translation>
    </message>
    <message>
        <source>失败: %1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>无法读取 SRT：%1</source>
        <translation>Could not read the SRT file: %1</translation>
    </message>
    <message>
        <source>SRT 中未解析到有效字幕块：%1</source>
        <translation>No valid subtitle cues were found in the SRT file: %1</translation>
    </message>
    <message>
        <source>检测到高度重复字幕（最长连续相同 %1 句，唯一句占比 %2%）</source>
        <translation>Highly repetitive captions detected (longest identical run %1, unique ratio %2%)</translation>
    </message>
</context>
<context>
    <name>AuthService</name>
    <message>
        <source>登录未完成：本机的登录服务没有应答（%1）。</source>
        <translation>Sign-in did not finish: the local sign-in service did not answer (%1).</translation>
    </message>
    <message>
        <source>网络不可用，请检查网络后重试。</source>
        <translation>No internet connection. Check your network and try again.</translation>
    </message>
    <message>
        <source>未配置 TOVALY_API_BASE_URL，无法登录。</source>
        <translation>TOVALY_API_BASE_URL is not configured, cannot sign in.</translation>
    </message>
    <message>
        <source>登录失败：认证请求超时或被取消（耗时 %1 ms）</source>
        <translation>Sign-in failed: authentication request timed out or was cancelled (%1 ms elapsed)</translation>
    </message>
    <message>
        <source>登录失败：%1</source>
        <translation>Sign-in failed: %1</translation>
    </message>
    <message>
        <source>登录失败：后端返回错误</source>
        <translation>Sign-in failed: backend returned an error</translation>
    </message>
    <message>
        <source>登录未完成。请确认浏览器能打开 Google 登录页，检查网络后重试。</source>
        <translation>Sign-in was not completed. Check that the browser can open the Google sign-in page, then try again.</translation>
    </message>
</context>
<context>
    <name>ClipCardWidget</name>
    <message>
        <source>分析人物 %1%</source>
        <translation>Finding faces %1%</translation>
    </message>
    <message>
        <source>分</source>
        <translation>pts</translation>
    </message>
    <message>
        <source>已调整</source>
        <translation>Adjusted</translation>
    </message>
    <message>
        <source>已导出，文件检查通过</source>
        <translation>Exported; the file passed its check</translation>
    </message>
</context>
<context>
    <name>ClipListPanel</name>
    <message>
        <source>推荐片段</source>
        <translation>Recommended Clips</translation>
    </message>
    <message>
        <source>推荐片段 (%1 / %2)</source>
        <translation>Recommended Clips (%1 / %2)</translation>
    </message>
</context>
<context>
    <name>ThumbnailTimelineWidget</name>
    <message>
        <source>导入视频后生成缩略图时间轴</source>
        <translation>Thumbnail timeline will be generated after importing video</translation>
    </message>
</context>
<context>
    <name>TranscriptEditorPanel</name>
    <message>
        <source>未加载文字稿</source>
        <translation>No transcript loaded</translation>
    </message>
    <message>
        <source>文字稿编辑</source>
        <translation>Transcript Editor</translation>
    </message>
    <message>
        <source>转写或 AI 分析后，文字稿将显示在此处。
您可以直接编辑修正错误，然后点击「保存修改」。</source>
        <translation>After transcription or AI analysis, the transcript will appear here.
You can edit to fix errors, then click &quot;Save Changes&quot;.</translation>
    </message>
    <message>
        <source>💾 保存修改</source>
        <translation>💾 Save Changes</translation>
    </message>
    <message>
        <source>↩ 还原</source>
        <translation>↩ Revert</translation>
    </message>
    <message>
        <source>%1 字符  |  %2 行</source>
        <translation>%1 chars  |  %2 lines</translation>
    </message>
    <message>
        <source>文字稿：已加载（可编辑修正）</source>
        <translation>Transcript: Loaded (editable)</translation>
    </message>
    <message>
        <source>文字稿：未生成</source>
        <translation>Transcript: Not generated</translation>
    </message>
    <message>
        <source>文字稿：已修改（未保存）</source>
        <translation>Transcript: Modified (unsaved)</translation>
    </message>
    <message>
        <source>文字稿：已保存修改</source>
        <translation>Transcript: Changes saved</translation>
    </message>
    <message>
        <source>用户保存了编辑后的文字稿（%1 字符）</source>
        <translation>User saved the edited transcript (%1 chars)</translation>
    </message>
    <message>
        <source>文字稿：已还原到上次保存</source>
        <translation>Transcript: Reverted to last save</translation>
    </message>
</context>
<context>
    <name>VideoDropArea</name>
    <message>
        <source>视频文件</source>
        <translation>Video Files</translation>
    </message>
    <message>
        <source>所有文件</source>
        <translation>All Files</translation>
    </message>
    <message>
        <source>选择视频文件</source>
        <translation>Select Video File</translation>
    </message>
    <message>
        <source>加载封面…</source>
        <translation>Loading cover image…</translation>
    </message>
    <message>
        <source>更换文件</source>
        <translation>Change File</translation>
    </message>
    <message>
        <source>拖拽视频文件到此处</source>
        <translation>Drag &amp; drop a video file here</translation>
    </message>
    <message>
        <source>支持格式: MP4, MOV, MKV, AVI, WebM</source>
        <translation>Supported formats: MP4, MOV, MKV, AVI, WebM</translation>
    </message>
    <message>
        <source>选择文件</source>
        <translation>Browse File</translation>
    </message>
</context>
<context>
    <name>UpdateCheckService</name>
    <message>
        <source>签名无效。</source>
        <translation>Invalid signature.</translation>
    </message>
    <message>
        <source>未配置云端地址，无法检查更新。</source>
        <translation>Cloud API address is not configured, so updates cannot be checked.</translation>
    </message>
    <message>
        <source>检查更新失败：%1</source>
        <translation>Update check failed: %1</translation>
    </message>
    <message>
        <source>检查更新失败。</source>
        <translation>Update check failed.</translation>
    </message>
    <message>
        <source>更新信息不完整。</source>
        <translation>Update information is incomplete.</translation>
    </message>
    <message>
        <source>已有下载正在进行。</source>
        <translation>A download is already in progress.</translation>
    </message>
    <message>
        <source>无法完成已下载的更新包。</source>
        <translation>Could not finalize the downloaded update package.</translation>
    </message>
    <message>
        <source>无法写入下载文件：%1</source>
        <translation>Could not write the download file: %1</translation>
    </message>
    <message>
        <source>写入下载文件失败。</source>
        <translation>Failed to write the download file.</translation>
    </message>
    <message>
        <source>下载失败：%1</source>
        <translation>Download failed: %1</translation>
    </message>
    <message>
        <source>下载中断，正在自动重试…</source>
        <translation>Download interrupted, retrying…</translation>
    </message>
    <message>
        <source>下载卡住或超时（较长时间没有收到数据）。请检查网络后点「重试」，将从已下载位置继续。</source>
        <translation>Download stalled or timed out (no data for a while). Check your network and tap Retry to continue from the downloaded bytes.</translation>
    </message>
    <message>
        <source>无法保存更新包。</source>
        <translation>Could not save the update package.</translation>
    </message>
    <message>
        <source>SHA-256 不匹配。</source>
        <translation>SHA-256 mismatch.</translation>
    </message>
    <message>
        <source>无法启动 tar。</source>
        <translation>Could not start tar.</translation>
    </message>
    <message>
        <source>解压超时。</source>
        <translation>Extraction timed out.</translation>
    </message>
    <message>
        <source>tar 退出码 %1</source>
        <translation>tar exited with code %1</translation>
    </message>
    <message>
        <source>无法启动 PowerShell。</source>
        <translation>Could not start PowerShell.</translation>
    </message>
    <message>
        <source>无法启动 /bin/sh。</source>
        <translation>Could not start /bin/sh.</translation>
    </message>
    <message>
        <source>正在导出视频，请在导出完成后再安装更新。</source>
        <translation>A video export is running. Install the update after it finishes.</translation>
    </message>
    <message>
        <source>正在校验更新包…</source>
        <translation>Verifying the update package…</translation>
    </message>
    <message>
        <source>更新包校验失败，已删除损坏文件。%1</source>
        <translation>Update package verification failed. The damaged file was deleted. %1</translation>
    </message>
    <message>
        <source>正在解压更新包…</source>
        <translation>Extracting the update package…</translation>
    </message>
    <message>
        <source>解压失败：%1</source>
        <translation>Extraction failed: %1</translation>
    </message>
    <message>
        <source>更新包内容无效：未找到 TovalySoft.exe。</source>
        <translation>The update package is invalid: TovalySoft.exe was not found.</translation>
    </message>
    <message>
        <source>正在安装并重启…</source>
        <translation>Installing and restarting…</translation>
    </message>
    <message>
        <source>无法启动安装脚本：%1</source>
        <translation>Could not start the install script: %1</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>必须更新</source>
        <translation>Update Required</translation>
    </message>
    <message>
        <source>发现新版本</source>
        <translation>Update Available</translation>
    </message>
    <message>
        <source>当前版本 %1，发现新版本 %2。</source>
        <translation>You have version %1. Version %2 is available.</translation>
    </message>
    <message>
        <source>此版本必须立即升级后才能继续使用。</source>
        <translation>You must update now to continue using Tovaly.</translation>
    </message>
    <message>
        <source>立即升级</source>
        <translation>Update Now</translation>
    </message>
    <message>
        <source>退出应用</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>稍后升级</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>取消下载</source>
        <translation>Cancel Download</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>正在准备下载…</source>
        <translation>Preparing download…</translation>
    </message>
    <message>
        <source>正在下载… %1 MB</source>
        <translation>Downloading… %1 MB</translation>
    </message>
    <message>
        <source>正在下载 %1 / %2 MB</source>
        <translation>Downloading %1 / %2 MB</translation>
    </message>
</context>
<context>
    <name>FeedbackDialog</name>
    <message>
        <source>需要登录</source>
        <translation>Sign In Required</translation>
    </message>
    <message>
        <source>请先使用 Google 账号登录后再发送反馈，以便我们关联您的用户 ID 并回复您。</source>
        <translation>Please sign in with Google before sending feedback so we can link your user ID and reply to you.</translation>
    </message>
    <message>
        <source>去登录</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>发送反馈</source>
        <translation>Send Feedback</translation>
    </message>
    <message>
        <source>请描述您遇到的问题（可选）。提交后我们会自动将诊断日志发送至支持团队，并关联您的账号以便回复。</source>
        <translation>Describe your issue (optional). After you submit, diagnostic logs are sent automatically and linked to your account so we can follow up.</translation>
    </message>
    <message>
        <source>问题描述：</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>简要说明遇到的问题（可选）</source>
        <translation>Briefly describe the issue (optional)</translation>
    </message>
    <message>
        <source>复现步骤：</source>
        <translation>Steps to reproduce:</translation>
    </message>
    <message>
        <source>如何操作后出现该问题（可选）</source>
        <translation>What you did before the issue appeared (optional)</translation>
    </message>
    <message>
        <source>支持邮箱：%1（需登录后提交）</source>
        <translation>Support: %1 (sign in required to submit)</translation>
    </message>
    <message>
        <source>提交反馈</source>
        <translation>Submit Feedback</translation>
    </message>
    <message>
        <source>无法提交</source>
        <translation>Cannot Submit</translation>
    </message>
    <message>
        <source>未配置服务端地址（TOVALY_API_BASE_URL），无法自动发送反馈。</source>
        <translation>Server URL (TOVALY_API_BASE_URL) is not configured; automatic feedback is unavailable.</translation>
    </message>
    <message>
        <source>提交中…</source>
        <translation>Submitting…</translation>
    </message>
    <message>
        <source>感谢反馈</source>
        <translation>Thank You</translation>
    </message>
    <message>
        <source>您的反馈已提交。我们会尽快通过您账号关联的邮箱与您联系。</source>
        <translation>Your feedback has been submitted. We will contact you via the email linked to your account.</translation>
    </message>
    <message>
        <source>提交失败</source>
        <translation>Submission Failed</translation>
    </message>
    <message>
        <source>自动提交失败（%1）。
%2

常见原因：
• Functions 未部署最新版本
• FEEDBACK_FROM_EMAIL 未在 Resend 验证
• 日志附件过大（已限制为最近 3 个日志文件）

是否改用邮件客户端手动发送？</source>
        <translation>Automatic submission failed (%1).
%2

Common causes:
• Cloud Functions not deployed to the latest version
• FEEDBACK_FROM_EMAIL not verified in Resend
• Log attachments too large (limited to the 3 most recent log files)

Would you like to send manually via your email client?</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>请检查 Cloud Functions 日志与 /healthz。</source>
        <translation>Please check Cloud Functions logs and /healthz.</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>已打开系统邮件客户端。请附上诊断 zip（若有）后发送。</source>
        <translation>The mail client has been opened. Attach the diagnostic zip if you have one, then send.</translation>
    </message>
    <message>
        <source>无法打开邮件</source>
        <translation>Cannot Open Email</translation>
    </message>
    <message>
        <source>未能启动系统邮件客户端。请手动发送邮件至 %1。</source>
        <translation>Could not launch the system mail client. Please email %1 manually.</translation>
    </message>
</context>
<context>
    <name>OutboundRecordDialog</name>
    <message>
        <source>文字稿</source>
        <translation>Transcript</translation>
    </message>
    <message>
        <source>压缩音频（仅音轨）</source>
        <translation>Compressed audio (audio track only)</translation>
    </message>
    <message>
        <source>反馈文字</source>
        <translation>Feedback text</translation>
    </message>
    <message>
        <source>反馈文字与日志压缩包</source>
        <translation>Feedback text and log archive</translation>
    </message>
    <message>
        <source>崩溃报告</source>
        <translation>Crash report</translation>
    </message>
    <message>
        <source>离开本机的数据</source>
        <translation>What Left This Computer</translation>
    </message>
    <message>
        <source>本次运行中发往网络、含有您的内容的请求，每个请求一行。记录只保存时间、目标主机、内容类型和字节数，从不保存内容本身。视频文件从不上传。</source>
        <translation>Requests that carried your content over the network in this session, one line per request. The record keeps only the time, the destination host, the kind of content and its size, never the content itself. Video files are never uploaded.</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>目标主机</source>
        <translation>Destination Host</translation>
    </message>
    <message>
        <source>内容</source>
        <translation>Content</translation>
    </message>
    <message>
        <source>字节数</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>本次运行尚未发送任何内容。</source>
        <translation>Nothing has been sent in this session.</translation>
    </message>
    <message>
        <source>打开所在文件夹</source>
        <translation>Open Folder</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>无法打开文件夹：%1</source>
        <translation>Could not open the folder: %1</translation>
    </message>
    <message>
        <source>记录文件：%1</source>
        <translation>Record file: %1</translation>
    </message>
</context>
<context>
    <name>PreviewPipeline</name>
    <message>
        <source>Failed to start FFmpeg for preview</source>
        <translation>Failed to start FFmpeg for preview</translation>
    </message>
    <message>
        <source>Failed to start FFmpeg for frame grab</source>
        <translation>Failed to start FFmpeg for frame grab</translation>
    </message>
    <message>
        <source>FFmpeg preview error: %1</source>
        <translation>FFmpeg preview error: %1</translation>
    </message>
</context>
<context>
    <name>ExportSettingsPanel</name>
    <message>
        <source>竖屏（9:16、4:5）字幕放在短视频应用的说明文字和按钮遮不到的区域：底部 35% 以上、右侧 15% 以内、顶部 14% 以下</source>
        <translation>Portrait captions (9:16, 4:5) sit where the short-video apps' description and buttons do not cover them: above the bottom 35 %, left of the right 15 %, below the top 14 %</translation>
    </message>
    <message>
        <source>字幕避开应用按钮</source>
        <translation>Keep captions clear of app buttons</translation>
    </message>
    <message>
        <source>片段的话题词、数字和人名用字幕样式的强调色显示</source>
        <translation>Each clip's hashtag words, numbers and names in the caption style's accent colour</translation>
    </message>
    <message>
        <source>突出关键词</source>
        <translation>Emphasise key words</translation>
    </message>
    <message>
        <source>逐词</source>
        <translation>Word by word</translation>
    </message>
    <message>
        <source>高亮</source>
        <translation>Highlight</translation>
    </message>
    <message>
        <source>标准化响度</source>
        <translation>Normalise loudness</translation>
    </message>
    <message>
        <source>−14 LUFS，真峰值不超过 −1 dBTP（EBU R128）</source>
        <translation>−14 LUFS, true peak at most −1 dBTP (EBU R128)</translation>
    </message>
    <message>
        <source>跟随人物</source>
        <translation>Follow speaker</translation>
    </message>
    <message>
        <source>双人分屏</source>
        <translation>Split for two</translation>
    </message>
    <message>
        <source>仅限 9:16：两人同框的镜头上下分屏，各跟随一张脸（左边的人在上）；只有一人的镜头跟随该人物</source>
        <translation>9:16 only: a shot with two people is split in two stacked halves, each following one face (the left person on top); a shot with one person follows that person</translation>
    </message>
    <message>
        <source>裁切成竖屏或方形时，取景框跟随说话人的脸移动；预览下方的条可拖动来改正当前镜头</source>
        <translation>When cropping to portrait or square, the frame follows the speaker’s face; drag the bar under the preview to correct the current shot</translation>
    </message>
    <message>
        <source>Classic — 白字黑边</source>
        <translation>Classic — White text, black outline</translation>
    </message>
    <message>
        <source>Bold — 黄字黑底</source>
        <translation>Bold — Yellow text, black background</translation>
    </message>
    <message>
        <source>Modern — 逐词高亮</source>
        <translation>Modern — Word-by-word highlight</translation>
    </message>
    <message>
        <source>Minimal — 半透明底</source>
        <translation>Minimal — Semi-transparent background</translation>
    </message>
    <message>
        <source>输出设置</source>
        <translation>Export Settings</translation>
    </message>
    <message>
        <source>画面比例:</source>
        <translation>Aspect Ratio:</translation>
    </message>
    <message>
        <source>字幕样式:</source>
        <translation>Subtitle Style:</translation>
    </message>
    <message>
        <source>模糊背景填充（非裁切）</source>
        <translation>Blur background fill (no crop)</translation>
    </message>
    <message>
        <source>比例转换时用模糊原画填充背景，保留完整画面而非裁切</source>
        <translation>When changing aspect ratio, fill the background with a blurred copy of the original frame to keep the full picture without cropping.</translation>
    </message>
    <message>
        <source>添加 &quot;Made with Tovaly&quot; 水印</source>
        <translation>Add &quot;Made with Tovaly&quot; watermark</translation>
    </message>
    <message>
        <source>烧录字幕</source>
        <translation>Burn-in Subtitles</translation>
    </message>
    <message>
        <source>将字幕烧录到视频画面中（需要文字稿）</source>
        <translation>Burn subtitles into the video (requires a transcript).</translation>
    </message>
    <message>
        <source>导出选中片段 (%1)</source>
        <translation>Export Selected Clips (%1)</translation>
    </message>
    <message>
        <source>取消导出</source>
        <translation>Cancel Export</translation>
    </message>
    <message>
        <source>输出设置：点击展开或收起</source>
        <translation>Export settings: click to show or hide</translation>
    </message>
</context>
<context>
    <name>ClipTrimBarWidget</name>
    <message>
        <source>片段裁剪</source>
        <translation>Clip Trim</translation>
    </message>
    <message>
        <source>重置为 AI 建议</source>
        <translation>Reset to AI Suggestion</translation>
    </message>
    <message>
        <source>入点 −1s</source>
        <translation>In −1s</translation>
    </message>
    <message>
        <source>入点 +1s</source>
        <translation>In +1s</translation>
    </message>
    <message>
        <source>出点 −1s</source>
        <translation>Out −1s</translation>
    </message>
    <message>
        <source>出点 +1s</source>
        <translation>Out +1s</translation>
    </message>
    <message>
        <source>入点 %1</source>
        <translation>In %1</translation>
    </message>
    <message>
        <source>出点 %1</source>
        <translation>Out %1</translation>
    </message>
    <message>
        <source>时长 %1s</source>
        <translation>Duration %1s</translation>
    </message>
</context>
<context>
    <name>VideoPreviewWidget</name>
    <message>
        <source>选择片段进行预览</source>
        <translation>Select a clip to preview</translation>
    </message>
    <message>
        <source>推荐平台: </source>
        <translation>Recommended Platforms: </translation>
    </message>
    <message>
        <source>放大预览</source>
        <translation>Large preview</translation>
    </message>
</context>
<context>
    <name>PreflightReport</name>
    <message>
        <source>旋转 %1°</source>
        <translation>Rotated %1°</translation>
    </message>
    <message>
        <source>非方形像素</source>
        <translation>Non-square pixels</translation>
    </message>
    <message>
        <source>可变帧率</source>
        <translation>Variable frame rate</translation>
    </message>
    <message>
        <source>无音轨</source>
        <translation>No audio track</translation>
    </message>
    <message>
        <source>%1 位色深</source>
        <translation>%1-bit colour</translation>
    </message>
    <message>
        <source>起始时间 %1 秒</source>
        <translation>Starts at %1 s</translation>
    </message>
    <message>
        <source>很短（%1 秒）</source>
        <translation>Very short (%1 s)</translation>
    </message>
    <message>
        <source>很长（%1 分钟）</source>
        <translation>Very long (%1 min)</translation>
    </message>
    <message>
        <source>音频 %1 Hz</source>
        <translation>Audio at %1 Hz</translation>
    </message>
    <message>
        <source>%1 声道音频</source>
        <translation>%1-channel audio</translation>
    </message>
    <message>
        <source>视频带有 %1° 旋转标记（存储为 %2×%3）。按显示方向 %4×%5 处理，导出的画面是正的。</source>
        <translation>The video carries a %1° rotation (stored as %2×%3). It is handled as shown, %4×%5, and exports come out upright.</translation>
    </message>
    <message>
        <source>像素宽高比为 %1:%2（存储 %3×%4，显示 %5×%6）。导出时先校正为方形像素，画面不会被拉伸。</source>
        <translation>Pixel aspect ratio %1:%2 (stored %3×%4, shown %5×%6). Exports are corrected to square pixels first, so the picture is not stretched.</translation>
    </message>
    <message>
        <source>帧率不固定（标称 %1 fps，平均 %2 fps）。快速裁剪的入点离关键帧太远时改用重编码，每个导出文件的时长都会核对。</source>
        <translation>The frame rate varies (nominal %1 fps, average %2 fps). Fast copy switches to re-encoding where a start is too far from a keyframe, and every exported file's length is checked.</translation>
    </message>
    <message>
        <source>视频没有音轨，无法转写语音，因此不能生成推荐片段；导出的片段也没有声音。</source>
        <translation>The video has no audio track, so its speech cannot be transcribed and no clips can be recommended; exported clips are silent.</translation>
    </message>
    <message>
        <source>视频为 %1 位色深（%2）。导出为 8 位，各平台都能播放。</source>
        <translation>The video has %1-bit colour (%2). Exports are 8-bit so every platform plays them.</translation>
    </message>
    <message>
        <source>视频使用 HDR 传输特性（%1）。导出时色调映射为 8 位 SDR，亮度和色彩可能与原片略有不同。</source>
        <translation>The video uses an HDR transfer (%1). Exports are tone-mapped to 8-bit SDR; brightness and colour may differ slightly from the original.</translation>
    </message>
    <message>
        <source>视频的时间戳从 %1 秒开始。片段时间从第一帧算起，时长按实际内容计算（%2 秒）。</source>
        <translation>The video's timestamps start at %1 s. Clip times count from the first frame, and the length is that of the content (%2 s).</translation>
    </message>
    <message>
        <source>视频只有 %1 秒，短于推荐片段的最短时长 %2 秒，最多只能得到一个较短的片段。</source>
        <translation>The video is only %1 s long, shorter than the shortest recommended clip (%2 s); expect at most one short clip.</translation>
    </message>
    <message>
        <source>视频长 %1 分钟。转写和分析需要较长时间；云端转写时压缩后的音频会超过 25 MB，服务可能拒绝。</source>
        <translation>The video is %1 minutes long. Transcription and analysis take a while; for cloud transcription the compressed audio exceeds 25 MB and the service may refuse it.</translation>
    </message>
    <message>
        <source>音频采样率只有 %1 Hz，低于语音识别使用的 16 kHz。转写前会重采样，识别效果可能较差。</source>
        <translation>The audio is sampled at only %1 Hz, below the 16 kHz speech recognition uses. It is resampled before transcription; recognition may suffer.</translation>
    </message>
    <message>
        <source>音频采样率为 %1 Hz。转写前会转换为 16 kHz 单声道。</source>
        <translation>The audio is sampled at %1 Hz. It is converted to 16 kHz mono for transcription.</translation>
    </message>
    <message>
        <source>音轨有 %1 个声道（%2）。转写前会混合为单声道；对白若只在部分声道，识别效果可能受影响。</source>
        <translation>The audio has %1 channels (%2). They are mixed to mono for transcription; dialogue on only some channels may be recognised less well.</translation>
    </message>
    <message>
        <source>这个视频有几处特别之处：</source>
        <translation>A few things about this video:</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>AnalysisPrerequisites</name>
    <message>
        <source>使用云端 AI 分析需要设置环境变量 TOVALY_API_BASE_URL。
例如：TOVALY_API_BASE_URL=https://&lt;你的服务地址&gt;/api
所有环境变量及其说明见程序附带的 tovaly.env.example。</source>
        <translation>Cloud AI analysis requires setting the environment variable TOVALY_API_BASE_URL.
For example: TOVALY_API_BASE_URL=https://&lt;your-service-host&gt;/api
Every variable is described in the tovaly.env.example file that comes with the program.</translation>
    </message>
    <message>
        <source>无法获取有效的登录凭证，请重新使用 Google 登录后再试。
（云端 AI 分析使用登录会话，不使用本机模型 API Key。）</source>
        <translation>Could not obtain valid login credentials. Please sign in with Google again.
(Cloud AI analysis uses your login session, not a local model API Key.)</translation>
    </message>
</context>
<context>
    <name>AccountRunner</name>
    <message>
        <source>登录失败：%1</source>
        <translation>Sign-in failed: %1</translation>
    </message>
    <message>
        <source>未登录</source>
        <translation>Not signed in</translation>
    </message>
</context>
<context>
    <name>BatchRunner</name>
    <message>
        <source>输出目录不可写：%1</source>
        <translation>The output folder is not writable: %1</translation>
    </message>
    <message>
        <source>跳过（已完成）：%1</source>
        <translation>Skipped (already done): %1</translation>
    </message>
    <message>
        <source>%1：正在转写…</source>
        <translation>%1: transcribing…</translation>
    </message>
    <message>
        <source>%1：正在 AI 分析…</source>
        <translation>%1: running AI analysis…</translation>
    </message>
    <message>
        <source>%1：正在导出 %2 个片段…</source>
        <translation>%1: exporting %2 clip(s)…</translation>
    </message>
    <message>
        <source>%1：失败：%2</source>
        <translation>%1: failed: %2</translation>
    </message>
    <message>
        <source>%1：完成</source>
        <translation>%1: done</translation>
    </message>
    <message>
        <source>已中断</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>%1 个视频中有失败的，详见 %2</source>
        <translation>Some of %1 videos failed; see %2</translation>
    </message>
    <message>
        <source>跳过重复的输入：%1（与 %2 是同一个文件）</source>
        <translation>Skipped duplicate input: %1 (the same file as %2)</translation>
    </message>
    <message>
        <source>无法读取列表：%1</source>
        <translation>Cannot read the list: %1</translation>
    </message>
    <message>
        <source>%1：另一个任务正在处理，跳过</source>
        <translation>%1: another task is working on it, skipped</translation>
    </message>
    <message>
        <source>接管过期的锁：%1</source>
        <translation>Took over a stale lock: %1</translation>
    </message>
</context>
<context>
    <name>BrowserLauncher</name>
    <message>
        <source>请在浏览器中打开以下地址完成登录：
%1</source>
        <translation>Open this address in a browser to sign in:
%1</translation>
    </message>
</context>
<context>
    <name>CliCommandParser</name>
    <message>
        <source>命令 captions 需要 --start 和 --end</source>
        <translation>The captions command needs --start and --end</translation>
    </message>
    <message>
        <source>-o 的文件名须以 .srt 或 .ass 结尾</source>
        <translation>The -o file name must end in .srt or .ass</translation>
    </message>
    <message>
        <source>用法：</source>
        <translation>Usage:</translation>
    </message>
    <message>
        <source>显示尺寸、音视频流和来源报告（JSON）</source>
        <translation>displayed geometry, streams and source report (JSON)</translation>
    </message>
    <message>
        <source>写出导出该范围时烧录的字幕文件（没有 --transcript 时先转写）</source>
        <translation>writes the caption file an export of that range burns (transcribes first without --transcript)</translation>
    </message>
    <message>
        <source>转写、推荐片段、导出前 N 个（默认 %1）并检查每个文件，写入 DIR/report.json；
再次使用同一个 --out 运行时跳过已完成的视频</source>
        <translation>transcribes, proposes clips, exports the top N (default %1) and checks every file, writes DIR/report.json;
a second run with the same --out skips videos already done</translation>
    </message>
    <message>
        <source>字幕样式：classic、bold、modern、minimal、wordbyword、highlight 或 none（export 默认 none，run 默认 classic）。
--loudness：把响度标准化到给定的 LUFS（-14 为短视频平台的标准，真峰值不超过 -1 dBTP）；默认 off。
run 接受 export 的每个导出选项，含义相同。
clips、export 和 run 需要登录（与窗口相同）。

退出码：0 完成；2 用法错误；3 输入缺失、不可读或不是视频；4 缺少工具或模型；
5 服务失败（网络、登录、转写、分析）；6 输出不可写；7 导出的文件未通过检查；130 被中断。
永久失败（重试无济于事）：2、3、4、7；暂时失败（重试可能成功）：5、6、130，以及被终止或超时的任务。
report.json 中每个失败的视频写明 &quot;failure&quot;: &quot;permanent&quot; 或 &quot;transient&quot; 及原因。</source>
        <translation>Subtitle styles: classic, bold, modern, minimal, wordbyword, highlight or none (export defaults to none, run to classic).
--loudness: normalises the loudness to the given LUFS (-14 is the short-video platforms' level, true peak at most -1 dBTP); default off.
run takes every export choice of export, with the same meaning.
clips, export and run need a sign-in (as in the window).

Exit codes: 0 done; 2 wrong usage; 3 input missing, unreadable or not a video; 4 a tool or model missing;
5 a service failed (network, sign-in, transcription, analysis); 6 output not writable; 7 an exported file failed its check; 130 interrupted.
Permanent failures (a retry cannot help): 2, 3, 4, 7; transient ones (a retry may help): 5, 6, 130, and a task that was killed or timed out.
Each failed video in report.json says &quot;failure&quot;: &quot;permanent&quot; or &quot;transient&quot;, with the reason.</translation>
    </message>
    <message>
        <source>未知选项：%1</source>
        <translation>Unknown option: %1</translation>
    </message>
    <message>
        <source>选项 %1 需要一个值</source>
        <translation>Option %1 needs a value</translation>
    </message>
    <message>
        <source>选项 %1 不接受值</source>
        <translation>Option %1 takes no value</translation>
    </message>
    <message>
        <source>缺少命令。用 tovaly --help 查看用法。</source>
        <translation>No command given. See tovaly --help.</translation>
    </message>
    <message>
        <source>未知命令：%1</source>
        <translation>Unknown command: %1</translation>
    </message>
    <message>
        <source>命令 %1 不接受选项 %2</source>
        <translation>Command %1 does not take option %2</translation>
    </message>
    <message>
        <source>选项 %1 的值无效：%2</source>
        <translation>Invalid value for option %1: %2</translation>
    </message>
    <message>
        <source>命令 %1 需要恰好一个视频文件</source>
        <translation>Command %1 needs exactly one video file</translation>
    </message>
    <message>
        <source>命令 run 需要至少一个视频文件</source>
        <translation>Command run needs at least one video file</translation>
    </message>
    <message>
        <source>命令 %1 不接受文件参数</source>
        <translation>Command %1 takes no file</translation>
    </message>
    <message>
        <source>命令 run 需要 --out DIR</source>
        <translation>Command run needs --out DIR</translation>
    </message>
    <message>
        <source>--max 不能小于 --min</source>
        <translation>--max must not be less than --min</translation>
    </message>
    <message>
        <source>-o 的文件名须以 .srt 或 .json 结尾</source>
        <translation>The -o file name must end in .srt or .json</translation>
    </message>
    <message>
        <source>命令 export 需要 --start 和 --end</source>
        <translation>Command export needs --start and --end</translation>
    </message>
    <message>
        <source>--end 必须大于 --start</source>
        <translation>--end must be greater than --start</translation>
    </message>
    <message>
        <source>命令 export 需要 -o OUT.mp4</source>
        <translation>Command export needs -o OUT.mp4</translation>
    </message>
    <message>
        <source>-o 的文件名须以 .mp4 结尾</source>
        <translation>The -o file name must end in .mp4</translation>
    </message>
    <message>
        <source>烧录字幕需要 --transcript T.json（或使用 --subtitles none）</source>
        <translation>Burned-in subtitles need --transcript T.json (or use --subtitles none)</translation>
    </message>
    <message>
        <source>把各任务的 DIR/*/result.json 合并为 DIR/report.json</source>
        <translation>joins the tasks' DIR/*/result.json into DIR/report.json</translation>
    </message>
    <message>
        <source>在 Slurm 上以一个作业数组提交一批视频（每个视频一个任务），打印批次号</source>
        <translation>submits a batch of videos to Slurm as one job array (one task per video) and prints the batch id</translation>
    </message>
    <message>
        <source>按视频显示已完成、运行中、失败（永久或暂时）、未运行</source>
        <translation>shows per video: done, running, failed (permanent or transient), never run</translation>
    </message>
    <message>
        <source>只重新提交暂时失败或从未运行的视频（不超过重试次数）</source>
        <translation>submits again only the videos that failed transiently or never ran (up to the retry limit)</translation>
    </message>
    <message>
        <source>--list 和 --index 须一起使用</source>
        <translation>--list and --index go together</translation>
    </message>
    <message>
        <source>使用 --list 时不接受文件参数</source>
        <translation>No file arguments with --list</translation>
    </message>
    <message>
        <source>命令 report 需要恰好一个目录</source>
        <translation>The report command needs exactly one folder</translation>
    </message>
    <message>
        <source>命令 cluster 需要 submit、status 或 resume</source>
        <translation>The cluster command needs submit, status or resume</translation>
    </message>
    <message>
        <source>cluster submit 需要视频文件或一个目录</source>
        <translation>cluster submit needs video files or a folder</translation>
    </message>
    <message>
        <source>cluster submit 需要 --out DIR（各节点都能访问的目录）</source>
        <translation>cluster submit needs --out DIR (a folder every node can reach)</translation>
    </message>
    <message>
        <source>cluster %1 需要恰好一个目录</source>
        <translation>cluster %1 needs exactly one folder</translation>
    </message>
    <message>
        <source>cluster %1 只接受目录参数</source>
        <translation>cluster %1 takes only the folder</translation>
    </message>
</context>
<context>
    <name>CliJson</name>
    <message>
        <source>文字稿中没有可用的片段（需要 segments 数组，每项含 start、end、text）</source>
        <translation>The transcript has no usable segment (a segments array is needed, each with start, end and text)</translation>
    </message>
    <message>
        <source>无法读取文件：%1</source>
        <translation>Cannot read the file: %1</translation>
    </message>
    <message>
        <source>不是有效的 JSON 文件：%1</source>
        <translation>Not a valid JSON file: %1</translation>
    </message>
</context>
<context>
    <name>CliRunner</name>
    <message>
        <source>已中断</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>无法写入文件：%1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
    <message>
        <source>输出文件与输入文件是同一个文件，已拒绝覆盖：%1</source>
        <translation>The output file is the input file; it was not overwritten: %1</translation>
    </message>
</context>
<context>
    <name>CliSession</name>
    <message>
        <source>需要登录：请先运行 tovaly login</source>
        <translation>Sign-in required: run tovaly login first</translation>
    </message>
</context>
<context>
    <name>ClipsRunner</name>
    <message>
        <source>无法写入文件：%1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
    <message>
        <source>正在转写：%1</source>
        <translation>Transcribing: %1</translation>
    </message>
    <message>
        <source>正在 AI 分析…</source>
        <translation>Running AI analysis…</translation>
    </message>
    <message>
        <source>已写入：%1</source>
        <translation>Written: %1</translation>
    </message>
</context>
<context>
    <name>ExportRunner</name>
    <message>
        <source>无法写入文件：%1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
    <message>
        <source>--start 超出视频长度（%1 秒）</source>
        <translation>--start is beyond the end of the video (%1 s)</translation>
    </message>
    <message>
        <source>输出目录不可写：%1</source>
        <translation>The output folder is not writable: %1</translation>
    </message>
    <message>
        <source>ffmpeg 没有写出文件</source>
        <translation>ffmpeg wrote no file</translation>
    </message>
</context>
<context>
    <name>TranscribeRunner</name>
    <message>
        <source>无法写入文件：%1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
    <message>
        <source>正在转写：%1</source>
        <translation>Transcribing: %1</translation>
    </message>
    <message>
        <source>已写入：%1</source>
        <translation>Written: %1</translation>
    </message>
</context>
<context>
    <name>VideoRoad</name>
    <message>
        <source>正在分析人物位置…</source>
        <translation>Finding the speaker…</translation>
    </message>
    <message>
        <source>找不到 ffmpeg：%1（请安装 FFmpeg 或在设置中指定路径）</source>
        <translation>ffmpeg not found: %1 (install FFmpeg or set its path in the settings)</translation>
    </message>
    <message>
        <source>找不到 ffprobe（应与 ffmpeg 放在一起或位于 PATH 中）</source>
        <translation>ffprobe not found (it belongs beside ffmpeg or on the PATH)</translation>
    </message>
    <message>
        <source>文件不存在：%1</source>
        <translation>File not found: %1</translation>
    </message>
    <message>
        <source>文件不可读：%1</source>
        <translation>File not readable: %1</translation>
    </message>
    <message>
        <source>不是可用的视频文件：%1</source>
        <translation>Not a usable video file: %1</translation>
    </message>
    <message>
        <source>这个视频没有音轨，无法转写语音：%1</source>
        <translation>This video has no audio track, so there is no speech to transcribe: %1</translation>
    </message>
    <message>
        <source>云端转写需要 OpenAI Whisper API Key（在设置中填写）</source>
        <translation>Cloud transcription needs an OpenAI Whisper API key (enter it in the settings)</translation>
    </message>
    <message>
        <source>本地转写未就绪：找不到 whisper-cli 或模型文件（见设置中的转写路径）</source>
        <translation>Local transcription is not ready: whisper-cli or the model file is missing (see the transcription paths in the settings)</translation>
    </message>
    <message>
        <source>没有可用的语音转写：本地 whisper-cli 或模型缺失，且未设置 Whisper API Key</source>
        <translation>No transcription available: the local whisper-cli or model is missing and no Whisper API key is set</translation>
    </message>
    <message>
        <source>转写失败：%1</source>
        <translation>Transcription failed: %1</translation>
    </message>
    <message>
        <source>分析失败：%1</source>
        <translation>Analysis failed: %1</translation>
    </message>
    <message>
        <source>输出目录不可写：%1</source>
        <translation>The output folder is not writable: %1</translation>
    </message>
    <message>
        <source>无法直接复制视频流：需要画面比例与源视频一致、不烧录字幕和水印，且源视频为方形像素 8 位 SDR</source>
        <translation>The video stream cannot be copied: the ratio must match the source, no subtitles or watermark may be burned in, and the source must be square-pixel 8-bit SDR</translation>
    </message>
    <message>
        <source>已中断</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>片段 %1：%2</source>
        <translation>Clip %1: %2</translation>
    </message>
    <message>
        <source>导出的文件没有通过检查，已被删除：%1</source>
        <translation>An exported file failed its check and was removed: %1</translation>
    </message>
    <message>
        <source>无法启动 ffmpeg</source>
        <translation>Failed to start ffmpeg</translation>
    </message>
    <message>
        <source>ffmpeg 导出失败（%1 个片段），详见日志</source>
        <translation>ffmpeg export failed (%1 clips); see the log</translation>
    </message>
    <message>
        <source>输出文件与输入的视频是同一个文件，已拒绝覆盖：%1</source>
        <translation>The output file is the input video; it was not overwritten: %1</translation>
    </message>
</context>
<context>
    <name>ProjectStore</name>
    <message>
        <source>无法保存项目：%1</source>
        <translation>Cannot save the project: %1</translation>
    </message>
    <message>
        <source>无法读取项目文件：%1</source>
        <translation>Cannot read the project file: %1</translation>
    </message>
    <message>
        <source>项目文件为空。</source>
        <translation>The project file is empty.</translation>
    </message>
    <message>
        <source>项目文件已损坏或不完整：%1</source>
        <translation>The project file is damaged or incomplete: %1</translation>
    </message>
    <message>
        <source>这不是 TovalySoft 项目文件。</source>
        <translation>This is not a TovalySoft project file.</translation>
    </message>
    <message>
        <source>该项目由较新版本的 TovalySoft 保存（格式 %1），请更新程序后再打开。</source>
        <translation>This project was saved by a newer version of TovalySoft (format %1). Update the program to open it.</translation>
    </message>
    <message>
        <source>缺少视频或片段信息</source>
        <translation>the video or the clips are missing</translation>
    </message>
    <message>
        <source>片段 %1 无效</source>
        <translation>clip %1 is not valid</translation>
    </message>
    <message>
        <source>这不是普通文件</source>
        <translation>it is not a regular file</translation>
    </message>
    <message>
        <source>项目文件太大（%1 MB），上限为 %2 MB。</source>
        <translation>The project file is too large (%1 MB); the limit is %2 MB.</translation>
    </message>
    <message>
        <source>项目中的视频路径不是本机文件的绝对路径，项目未打开：
%1</source>
        <translation>The project&apos;s video path is not an absolute path to a file on this computer; the project was not opened:
%1</translation>
    </message>
    <message>
        <source>项目包含 %1 个片段，超过上限 %2 个，项目未打开。</source>
        <translation>The project holds %1 clips, more than the limit of %2. It was not opened.</translation>
    </message>
    <message>
        <source>项目的转写稿有 %1 段，超过上限 %2 段，项目未打开。</source>
        <translation>The project&apos;s transcript has %1 segments, more than the limit of %2. It was not opened.</translation>
    </message>
    <message>
        <source>项目的转写稿有 %1 个词，超过上限 %2 个，项目未打开。</source>
        <translation>The project&apos;s transcript has %1 words, more than the limit of %2. It was not opened.</translation>
    </message>
</context>
<context>
    <name>TranscriptionProgress</name>
    <message>
        <source>已转写 %1%</source>
        <translation>Transcribed %1%</translation>
    </message>
    <message>
        <source>已转写 %1%，预计还需 %2</source>
        <translation>Transcribed %1%, about %2 left</translation>
    </message>
    <message>
        <source>预计还需 %1</source>
        <translation>about %1 left</translation>
    </message>
    <message>
        <source>正在上传音频 %1%</source>
        <translation>Uploading audio %1%</translation>
    </message>
    <message>
        <source>音频已上传，正在等待云端转写结果…</source>
        <translation>Audio uploaded, waiting for the cloud transcription…</translation>
    </message>
</context>
<context>
    <name>ReviewKeys</name>
    <message>
        <source>空格：播放 / 暂停</source>
        <translation>Space: play / pause</translation>
    </message>
    <message>
        <source>I / O：把片段的入点 / 出点设在播放头</source>
        <translation>I / O: set the clip's in / out point at the playhead</translation>
    </message>
    <message>
        <source>← / →：播放头移动 1 秒（按住 Shift：1 帧）</source>
        <translation>← / →: move the playhead 1 second (with Shift: 1 frame)</translation>
    </message>
    <message>
        <source>Home / End：跳到片段开头 / 结尾</source>
        <translation>Home / End: jump to the clip's start / end</translation>
    </message>
    <message>
        <source>双击预览或点 ⤢：放大预览（Esc 退出）</source>
        <translation>Double-click the preview or press ⤢: large preview (Esc closes it)</translation>
    </message>
</context>
<context>
    <name>LargePreviewWindow</name>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>F11 或双击：全屏</source>
        <translation>F11 or double-click: full screen</translation>
    </message>
    <message>
        <source>播放/暂停 (空格)</source>
        <translation>Play/pause (Space)</translation>
    </message>
</context>
<context>
    <name>CaptionsRunner</name>
    <message>
        <source>无法写入文件：%1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
    <message>
        <source>正在转写：%1</source>
        <translation>Transcribing: %1</translation>
    </message>
    <message>
        <source>--start 超出视频长度（%1 秒）</source>
        <translation>--start lies beyond the end of the video (%1 s)</translation>
    </message>
    <message>
        <source>该范围内没有可用的字幕</source>
        <translation>No captions in this range</translation>
    </message>
</context>
<context>
    <name>LoudnessPass</name>
    <message>
        <source>无法测量导出文件的响度</source>
        <translation>The loudness of the exported file could not be measured</translation>
    </message>
    <message>
        <source>响度为 %1 LUFS，应为 %2 LUFS（±%3 LU）</source>
        <translation>Loudness is %1 LUFS, should be %2 LUFS (±%3 LU)</translation>
    </message>
</context>
<context>
    <name>SmartCut</name>
    <message>
        <source>无法读取视频流的编码参数</source>
        <translation>the video stream&apos;s coding settings could not be read</translation>
    </message>
    <message>
        <source>编码 %1 无法匹配</source>
        <translation>codec %1 cannot be matched</translation>
    </message>
    <message>
        <source>编码档次 %1 无法匹配</source>
        <translation>profile %1 cannot be matched</translation>
    </message>
    <message>
        <source>编码级别未知</source>
        <translation>the level is unknown</translation>
    </message>
    <message>
        <source>像素格式 %1 无法匹配</source>
        <translation>pixel format %1 cannot be matched</translation>
    </message>
    <message>
        <source>画面尺寸未知</source>
        <translation>the frame size is unknown</translation>
    </message>
    <message>
        <source>像素宽高比为 %1:%2</source>
        <translation>the pixel aspect ratio is %1:%2</translation>
    </message>
    <message>
        <source>时间基 %1/%2 无法匹配</source>
        <translation>time base %1/%2 cannot be matched</translation>
    </message>
    <message>
        <source>视频不是文件的第一条流</source>
        <translation>the video is not the file&apos;s first stream</translation>
    </message>
    <message>
        <source>画面带有 %1 度旋转</source>
        <translation>the picture is rotated by %1 degrees</translation>
    </message>
    <message>
        <source>帧率可变</source>
        <translation>variable frame rate</translation>
    </message>
</context>
<context>
    <name>BatchUnit</name>
    <message>
        <source>--index env：环境中没有 SLURM_ARRAY_TASK_ID 或 JOB_COMPLETION_INDEX</source>
        <translation>--index env: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX is set</translation>
    </message>
    <message>
        <source>序号无效：%1</source>
        <translation>Invalid index: %1</translation>
    </message>
    <message>
        <source>序号 %1 超出列表（%2 项）</source>
        <translation>Index %1 is past the end of the list (%2 entries)</translation>
    </message>
</context>
<context>
    <name>ClusterRunner</name>
    <message>
        <source>任务结束时没有留下结果（被终止或超时）</source>
        <translation>The task ended without a result (killed or timed out)</translation>
    </message>
    <message>
        <source>没有要提交的视频</source>
        <translation>No videos to submit</translation>
    </message>
    <message>
        <source>文件名含有换行：%1</source>
        <translation>A file name contains a line break: %1</translation>
    </message>
    <message>
        <source>输出目录不可写：%1</source>
        <translation>The output folder is not writable: %1</translation>
    </message>
    <message>
        <source>已提交批次 %1：%2 个视频，作业 %3</source>
        <translation>Submitted batch %1: %2 video(s), job %3</translation>
    </message>
    <message>
        <source>无法启动 sbatch（需要在 Slurm 集群的提交节点上运行）</source>
        <translation>Cannot start sbatch (run this on a submit host of a Slurm cluster)</translation>
    </message>
    <message>
        <source>sbatch 失败：%1</source>
        <translation>sbatch failed: %1</translation>
    </message>
    <message>
        <source>sbatch 没有返回作业号</source>
        <translation>sbatch returned no job id</translation>
    </message>
    <message>
        <source>%1 中没有批次</source>
        <translation>No batch in %1</translation>
    </message>
    <message>
        <source>批次 %1：</source>
        <translation>Batch %1:</translation>
    </message>
    <message>
        <source>已重新提交 %1 个视频：作业 %2</source>
        <translation>Submitted %1 video(s) again: job %2</translation>
    </message>
    <message>
        <source>重新提交：%1</source>
        <translation>Submitted again: %1</translation>
    </message>
</context>
<context>
    <name>ReportRunner</name>
    <message>
        <source>不是目录：%1</source>
        <translation>Not a folder: %1</translation>
    </message>
    <message>
        <source>任务结束时没有留下结果（被终止或超时）</source>
        <translation>The task ended without a result (killed or timed out)</translation>
    </message>
</context>
</TS>
