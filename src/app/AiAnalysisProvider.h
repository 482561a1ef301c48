#pragma once

// Which model answers the clip analysis: Gemini through the application's own service, or
// DeepSeek called directly with the user's key.
enum class AiAnalysisProvider { Gemini = 0, DeepSeek = 1 };
