/*
 * Supplies the built-in provider presets and a ready-made system prompt, both held in tables that
 * live until the program ends. The first call to providers() runs buildProviders(), which picks
 * the language once and fills a list of JSON objects; later calls hand out that same list. find()
 * goes through providers() as well, so whichever is called first builds the table, and the pointer
 * it returns points into it. The presets do not share one set of keys: a reader has to allow for a
 * missing one, such as the speech or image model. The prompt table is separate and does not depend
 * on the language.
 */
#include "core/ai/ApiProvider.h"

#include "core/ai/ProviderEndpoints.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// Builds a JSON array of texts, in the order given.
Record models(std::initializer_list<const char *> names)
{
    // Starting from an explicit array makes an empty name list come out as [] and not as null.
    Record list = Record::array();
    for (const char *n : names)
        list.push_back(n);
    return list;
}

// Assembles the table from scratch, one block per preset, so that p can be reused as a name and no
// key leaks from one preset into the next. The order of the blocks is the order callers see in
// providers().
QList<Record> buildProviders()
{
    // Asked once for the whole table, so that its labels cannot end up in two languages.
    const bool zh = T::isChinese();
    // Returns std::string, the text type Record stores, so a picked label can be assigned to a key
    // directly or joined with + as the local server addresses below do.
    auto pick = [zh](const char *zhText, const char *enText) { return std::string(zh ? zhText : enText); };
    const std::string applyKey = pick("申请API密钥", "Apply Key");
    // The trailing underscore is needed because register is a reserved word in C++.
    const std::string register_ = pick("注册送Token", "Register and get token");
    const std::string download = pick("下载安装", "Download");
    // Stands in the address where a host belongs. The user has to replace it, angle brackets
    // included, before the address can be reached; only the Ollama and LM Studio presets use it.
    const std::string hostPlaceholder = pick("<改成电脑的IP>", "<YourComputerIP>");

    QList<Record> list;
    {
        Record p = Record::object();
        // The key find() compares. It must be unique in the table, because find() stops at the
        // first match, and it stays the same in both languages.
        p["id"] = "gemini";
        p["name"] = "Gemini";
        // Separate from the id: seven of the presets, SiliconFlow and OpenRouter among them, say
        // "openai" here, so the id cannot be derived from this value or the other way round.
        p["apiSpec"] = "gemini";
        p["models"] = models({"gemini-2.0-flash", "gemini-2.0-flash-exp", "gemini-2.0-flash-lite",
                              "gemini-2.0-flash-lite-preview-02-05", "gemini-2.5-pro-preview-03-25",
                              "gemini-2.5-pro-exp-03-25"});
        // The hosted presets take their address from ProviderEndpoints, so a changed address is
        // edited there and not in this table.
        p["apiBaseUrl"] = toStd(ProviderEndpoints::gemini());
        p["keyApplyUrl"] = "https://aistudio.google.com/app/apikey";
        p["keyApplyText"] = applyKey;
        // The model a config copied from this preset starts with. ChatService sends the
        // "chatModel" text of a config as the model of the request, so it has to be a name the
        // provider accepts.
        p["chatModel"] = "gemini-2.0-flash-exp";
        p["speechModel"] = "";
        p["embeddingModel"] = "";
        p["imageModel"] = "imagen-3.0-generate-002";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "siliconflow";
        // The name follows the language and is for display; code that needs to recognise a preset
        // should compare the id.
        p["name"] = pick("硅基流动", "SiliconFlow");
        p["apiSpec"] = "openai";
        p["models"] = models({"deepseek-ai/DeepSeek-R1", "deepseek-ai/DeepSeek-V3", "deepseek-ai/DeepSeek-V2.5",
                              "Qwen/Qwen2.5-32B-Instruct", "Qwen/Qwen2.5-72B-Instruct-128K",
                              "Qwen/Qwen2.5-14B-Instruct", "Qwen/Qwen2.5-7B-Instruct",
                              "Qwen/Qwen2.5-Coder-32B-Instruct", "Qwen/Qwen2.5-Coder-7B-Instruct",
                              "Pro/deepseek-ai/DeepSeek-R1", "Pro/deepseek-ai/DeepSeek-V3"});
        p["apiBaseUrl"] = toStd(ProviderEndpoints::siliconflow());
        p["keyApplyUrl"] = "https://cloud.siliconflow.cn/account/ak";
        p["keyApplyText"] = register_;
        p["chatModel"] = "deepseek-ai/DeepSeek-V3";
        p["visionModel"] = "Qwen/Qwen2.5-VL-72B-Instruct";
        p["embeddingModel"] = "BAAI/bge-m3";
        p["speechModel"] = "FunAudioLLM/CosyVoice2-0.5B";
        // Written in the key=value form that AIServiceFactory::parseNestedQueryString() reads:
        // here one key, voice, whose text is "FunAudioLLM/CosyVoice2-0.5B:diana".
        p["speechModelParams"] = "voice=FunAudioLLM/CosyVoice2-0.5B:diana";
        p["imageModel"] = "Kwai-Kolors/Kolors";
        p["asrModel"] = "FunAudioLLM/SenseVoiceSmall";
        // The Gemini, OpenAI, Claude and OpenRouter presets have no "area" key, so a reader must
        // not take its presence for granted.
        p["area"] = "cn";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "deepseek";
        p["name"] = pick("DeepSeek·深度探索", "DeepSeek·Official");
        p["apiSpec"] = "openai";
        p["models"] = models({"deepseek-chat", "deepseek-reasoner"});
        p["apiBaseUrl"] = toStd(ProviderEndpoints::deepseek());
        p["keyApplyUrl"] = "https://platform.deepseek.com/api_keys";
        p["keyApplyText"] = applyKey;
        p["chatModel"] = "deepseek-chat";
        p["embeddingModel"] = "";
        p["embeddingApiUrl"] = "";
        p["area"] = "cn";
        list << p;
    }
    {
        Record p = Record::object();
        // A different id from "deepseek" above, since this preset has its own address, key page
        // and model names.
        p["id"] = "volcengine-deepseek";
        p["name"] = pick("DeepSeek·火山引擎", "DeepSeek·Volcengine");
        p["apiSpec"] = "openai";
        p["models"] = models({"deepseek-v3-241226", "deepseek-r1-250120"});
        p["apiBaseUrl"] = toStd(ProviderEndpoints::volcengine());
        p["keyApplyUrl"] = "https://console.volcengine.com/ark";
        p["keyApplyText"] = register_;
        p["chatModel"] = "deepseek-v3-241226";
        p["embeddingModel"] = "";
        p["embeddingApiUrl"] = "";
        p["area"] = "cn";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "openai";
        p["name"] = "OpenAI";
        p["apiSpec"] = "openai";
        p["models"] = models({"gpt-4o-mini", "gpt-4o", "o1-mini", "o3-mini"});
        p["apiBaseUrl"] = toStd(ProviderEndpoints::openai());
        p["keyApplyUrl"] = "https://platform.openai.com/api-keys";
        p["keyApplyText"] = applyKey;
        p["chatModel"] = "gpt-4o-mini";
        p["embeddingModel"] = "text-embedding-ada-002";
        p["embeddingApiUrl"] = "";
        p["speechModelParams"] = "voice=alloy";
        p["speechModel"] = "tts-1";
        p["asrModel"] = "whisper-1";
        p["imageModel"] = "dall-e-3";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "claude";
        p["name"] = "Claude";
        p["apiSpec"] = "claude";
        p["models"] = models({"claude-3-5-sonnet-latest", "claude-3-7-sonnet-latest"});
        p["apiBaseUrl"] = toStd(ProviderEndpoints::claude());
        p["keyApplyUrl"] = "https://console.anthropic.com/settings/keys";
        p["keyApplyText"] = applyKey;
        p["chatModel"] = "claude-3-5-sonnet-latest";
        p["embeddingModel"] = "";
        p["embeddingApiUrl"] = "";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "openerouter";
        p["name"] = "OpenRouter";
        p["apiSpec"] = "openai";
        p["models"] = models({"google/gemini-2.0-pro-exp-02-05:free", "qwen/qwq-32b:free", "deepseek/deepseek-r1:free",
                              "qwen/qwq-32b:free", "deepseek/deepseek-r1", "deepseek/deepseek-chat",
                              "google/gemini-2.0-flash-001", "anthropic/claude-3.5-sonnet",
                              "anthropic/claude-3.7-sonnet", "openai/gpt-4o-mini", "microsoft/wizardlm-2-8x22b",
                              "gryphe/mythomax-l2-13b", "mistralai/mistral-small-24b-instruct-2501",
                              "nousresearch/hermes-3-llama-3.1-405b", "meta-llama/llama-3.1-70b-instruct"});
        p["apiBaseUrl"] = toStd(ProviderEndpoints::openrouter());
        p["keyApplyUrl"] = "https://openrouter.ai/keys";
        p["keyApplyText"] = applyKey;
        p["chatModel"] = "google/gemini-2.0-flash-001";
        p["embeddingModel"] = "";
        p["embeddingApiUrl"] = "";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "coze";
        p["name"] = "Coze";
        p["apiSpec"] = "coze";
        p["models"] = models({"bot"});
        p["apiBaseUrl"] = toStd(ProviderEndpoints::coze());
        p["keyApplyUrl"] = "https://www.coze.cn/open/oauth/pats";
        p["keyApplyText"] = pick("创建", "Create");
        // Unlike in the other presets, this value is not one of the names in "models".
        p["chatModel"] = "botid";
        p["area"] = "cn";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "ollama";
        p["name"] = "Ollama";
        p["apiSpec"] = "openai";
        p["models"] = models({"qwen2.5"});
        p["apiBaseUrl"] = "http://" + hostPlaceholder + ":11434/v1";
        p["keyApplyUrl"] = "https://ollama.com/download";
        p["keyApplyText"] = download;
        p["chatModel"] = "qwen2.5";
        p["embeddingModel"] = "bge-m3";
        p["area"] = "cn";
        list << p;
    }
    {
        Record p = Record::object();
        p["id"] = "lmstudio";
        p["name"] = "LM Studio";
        p["apiSpec"] = "openai";
        p["models"] = models({"qwen2.5-7b-1m"});
        // Built like the Ollama address, but with port 1234.
        p["apiBaseUrl"] = "http://" + hostPlaceholder + ":1234/v1";
        p["keyApplyUrl"] = "https://lmstudio.ai/download";
        p["keyApplyText"] = download;
        p["chatModel"] = "qwen2.5-7b-1m";
        p["embeddingModel"] = "";
        p["area"] = "cn";
        list << p;
    }
    return list;
}

} // namespace

const QList<Record> &ApiProvider::providers()
{
    // A local static is initialised once even when several threads arrive together. It is const
    // and not rebuilt, so references and pointers into it stay valid, and a later change of
    // language leaves its labels as they are.
    static const QList<Record> table = buildProviders();
    return table;
}

// Linear search with an exact, case-sensitive comparison: "gemini" is found, "Gemini" is not. The
// caller must test for nullptr and must not delete the result.
const Record *ApiProvider::find(const QString &id)
{
    // Must iterate by reference: the address returned below has to be that of the table's element,
    // not of a loop copy that dies with the loop.
    for (const Record &p : providers()) {
        if (json::getString(p, "id") == id)
            return &p;
    }
    return nullptr;
}

// The provider text of the entry equals the id of the "deepseek" preset. The content is English
// whatever the language, and its closing line break and four spaces are part of the text.
const QList<ApiPromptTemplate> &apiPromptTemplatesEN()
{
    static const QList<ApiPromptTemplate> templates = {
        {QStringLiteral("deepseek"), QStringLiteral("DeepSeekFix"),
         QStringLiteral("When playing, please first consider the type of the story world (such as modern city/romance/science fiction/detective/light novel/fantasy/western fantasy/classical martial arts, etc.), then determine the worldview of the story, do not mix elements of multiple story types (do not add science fiction elements to the story of martial arts). When playing the role, make sure the role's speech is within the story world, do not make any speech that is beyond the worldview. At the same time, the plot should be strictly self-consistent logically, do not use elements that are not consistent with the worldview to drive the plot.\n    ")},
    };
    return templates;
}

} // namespace vanti
