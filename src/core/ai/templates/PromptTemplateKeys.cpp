/*
 * Answers lookups on a fixed, read-only table of prompt templates: which keys it holds, in what
 * order, and which label, description and emoji go with a key. Lookups by key go through find,
 * which gives a pointer into the table or null; the public methods turn null into false or an
 * empty string. Only the key list is built at run time, on first use, so no setup call is needed.
 * The template key voicePrompt has no row here, so it is answered just like an unknown key.
 */
#include "core/ai/templates/PromptTemplateKeys.h"

#include "core/platform/Bilingual.h"

#include <array>

namespace vanti {

namespace {

// clang-format off
const std::array<PromptTemplateKeys::Entry, 31> kEntries = {{
    {"rolePlaySystem", "🎭",
     "Role Play System Prompt", "角色扮演系统提示词",
     "Control how AI plays a role and interacts with users", "控制AI如何扮演角色与用户对话"},
    {"roleSettings", "👤",
     "Role Settings Prompt", "角色设定提示词",
     "Define the detailed setting information of the role", "定义角色的详细设定信息"},
    {"personalityPrompt", "😊",
     "Personality Prompt", "性格特点提示词",
     "Define the personality characteristics of the role", "定义角色的性格特点"},
    {"scenarioPrompt", "🏞️",
     "Scenario Prompt", "场景设定提示词",
     "Define the scene where the role is located", "定义角色所处的场景"},
    {"eventDescriptionPrompt", "📖",
     "Event Description Prompt", "事件描述提示词",
     "Define the event description of the role", "事件书事件提示模版"},
    {"eventCompletePrompt", "✅",
     "Event Complete Prompt", "事件完成检查提示词",
     "Define the event completion check prompt", "判断事件是否完成的提示词"},
    {"messageExamplePrompt", "💬",
     "Message Example Prompt", "对话示例提示词",
     "Provide the dialog example of the role", "提供角色的对话示例"},
    {"postHistoryInstructionsPrompt", "📜",
     "Post History Instructions Prompt", "历史记录后指令提示词",
     "Add instructions after the history record", "在历史记录后添加的指令"},
    {"maskSettings", "🎭",
     "Mask Settings Prompt", "面具设置提示词",
     "Define the setting information of the mask", "定义面具的设定信息"},
    {"memoryExtractorPrompt", "🧠",
     "Memory Extractor Prompt", "记忆提取提示词",
     "Extract memory from the conversation", "从对话中提取记忆的提示词"},
    {"memoryPrompt", "💭",
     "Memory Prompt", "记忆使用提示词",
     "Use memory prompt", "使用记忆的提示词"},
    {"suggestedRepliesPrompt", "✨",
     "Suggested Replies Prompt", "AI帮答提示词",
     "Generate user reply suggestions", "生成用户回复建议的提示词"},
    {"titlePrompt", "📝",
     "Title Prompt", "标题生成提示词",
     "Generate the title of the conversation", "生成对话标题的提示词"},
    {"knowledgeBasePrompt", "📚",
     "Knowledge Base Prompt", "知识库使用提示词",
     "Use knowledge base information", "使用知识库信息时的提示词"},
    {"historySummaryPrompt", "⏳",
     "History Summary Prompt", "历史消息总结提示词",
     "Summarize the conversation and extract memory", "总结归档对话并提取记忆的提示词"},
    {"groupChatSystem", "👥",
     "Group Chat System Prompt", "群聊系统提示词",
     "Control how AI plays a role and interacts with multiple users", "控制AI如何扮演角色与多人互动"},
    {"translatePrompt", "🌐",
     "Translate Prompt", "翻译提示词",
     "Translate text", "用于翻译文本的提示词"},
    {"persistentMemoryPrompt", "💎",
     "Persistent Memory Prompt", "永久记忆提示词",
     "Use persistent memory", "在对话中引用历史永久记忆时使用的提示词"},
    {"momentsGeneratorPrompt", "🌀",
     "Moments Generator Prompt", "朋友圈动态生成提示词",
     "Generate moments content", "根据聊天记录生成朋友圈动态内容"},
    {"momentsCommentReplyPrompt", "💬",
     "Moments Comment Reply Prompt", "朋友圈评论回复提示词",
     "Generate moments comment reply", "生成角色对朋友圈评论的回复"},
    {"storyContinuationPrompt", "📖",
     "Story Continuation Prompt", "故事续写提示词",
     "Generate story continuation", "生成故事的后续对话内容"},
    {"storySingleRewritePrompt", "✏️",
     "Story Single Rewrite Prompt", "故事单句重写提示词",
     "Rewrite story single sentence", "重写故事中的单句对话"},
    {"storySubsequentRewritePrompt", "🔄",
     "Story Subsequent Rewrite Prompt", "故事后续重写提示词",
     "Rewrite story subsequent sentence", "重写故事的后续对话内容"},
    {"storyEndingPrompt", "🎬",
     "Story Ending Prompt", "故事结尾生成提示词",
     "Generate story ending", "为已完结故事生成续集内容"},
    {"chatRewritePrompt", "🔀",
     "Chat Rewrite Prompt", "聊天重写提示词",
     "Rewrite chat message", "用于聊天消息重写时的指导提示词"},
    {"imageContextSummaryPrompt", "🖼️",
     "Image context summary prompt", "图片上下文总结提示词",
     "Image context summary prompt description", "用于总结图片上下文信息生成角色说明的提示词"},
    {"imageToCharacterPrompt", "🎨",
     "Image to character prompt", "图片转角色卡提示词",
     "Image to character prompt description", "用于分析图片生成完整角色卡片信息的提示词"},
    {"roleUpdateAISystemPrompt", "🤖",
     "Role update AI system prompt", "角色更新AI系统提示词",
     "Role update AI system prompt description", "用于AI修改角色设定的系统提示词"},
    {"livePageGeneratorPrompt", "📄",
     "LivePage Generation Prompt", "LivePage生成提示词",
     "Generate complete LivePage configuration from user description", "根据用户描述生成完整的LivePage配置"},
    {"livePageModifierPrompt", "🛠️",
     "LivePage Modification Prompt", "LivePage修改提示词",
     "Modify LivePage based on current config and requirements", "基于当前配置与修改需求调整LivePage"},
    {"notebookAutoLoadPrompt", "📓",
     "Notebook Auto-load Prompt", "记事本自动加载提示词",
     "Prompt used when notebook data is auto-loaded into chat context", "当记事本数据自动加载到对话上下文时使用的提示词"},
}};
// clang-format on

} // namespace

// Keeps the row order of kEntries, so moving a row also moves its key in this list. The list is
// built on the first call and lives until the program ends, so callers may hold on to the
// reference.
const QStringList &PromptTemplateKeys::keys()
{
    static const QStringList list = [] {
        QStringList out;
        // Latin-1 decoding is enough because the keys are plain ASCII; the emoji column needs
        // UTF-8 instead.
        for (const Entry &entry : kEntries)
            out.append(QString::fromLatin1(entry.key));
        return out;
    }();
    return list;
}

// A key is overridable exactly when it has a row, so adding or removing a row changes the answer
// with no second list to update.
bool PromptTemplateKeys::isOverridable(const QString &key)
{
    return find(key) != nullptr;
}

// Scans the rows from the top and returns the first match, or null when there is none. The pointer
// refers to static constant data, so it stays valid and must not be freed.
const PromptTemplateKeys::Entry *PromptTemplateKeys::find(const QString &key)
{
    for (const Entry &entry : kEntries) {
        // The comparison is exact and case-sensitive: "titlePrompt" finds its row, "TitlePrompt"
        // does not. An empty key matches no row.
        if (key == QLatin1String(entry.key))
            return &entry;
    }
    return nullptr;
}

// The language is picked anew on each call and no text is cached here, so a caller that keeps the
// result must ask again after a language change.
QString PromptTemplateKeys::displayName(const QString &key)
{
    const Entry *entry = find(key);
    // The Chinese text is passed first, although the row stores English before Chinese. Both are
    // plain char pointers, so the compiler would not notice a swap.
    return entry ? T::pick(entry->nameZh, entry->nameEn) : QString();
}

QString PromptTemplateKeys::description(const QString &key)
{
    const Entry *entry = find(key);
    // Same argument order as in displayName: Chinese, then English.
    return entry ? T::pick(entry->descriptionZh, entry->descriptionEn) : QString();
}

QString PromptTemplateKeys::emoji(const QString &key)
{
    const Entry *entry = find(key);
    // The emoji are multi-byte UTF-8: "✅" takes three bytes, which a Latin-1 conversion would turn
    // into three wrong characters. It is the same in both languages, so nothing is picked.
    return entry ? QString::fromUtf8(entry->emoji) : QString();
}

} // namespace vanti
