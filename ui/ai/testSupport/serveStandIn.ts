// Starts one provider stand-in for a test in another process (the end-to-end tests):
//   npx tsx ai/testSupport/serveStandIn.ts <anthropic|openai|watsonx|ollama> <port> <key> [model...]
// It answers every request with "Hello from the stand-in ✓" in three pieces, prints
// "listening <url>" once it listens, and then one line of JSON per request it received.
// With PENDRA_STAND_IN_TOOL=<name> and PENDRA_STAND_IN_ARGUMENTS=<json>, the model also calls
// that tool whenever the request offers it and allows a call. With
// PENDRA_STAND_IN_REPLIES=<json list of [needle, [piece...]]> a request whose body contains a
// needle is answered with that reply's pieces instead (the first match counts).
// With PENDRA_STAND_IN_ANSWERS=<json list of {match, text, once?}>, a request whose body contains
// a rule's `match` is answered with its `text` (in one piece) instead; the first matching rule
// wins, and a rule marked `once` is used for one request only. Replies are looked at first.
import {
  startAnthropicStandIn,
  startOllamaStandIn,
  startOpenAiStandIn,
  startWatsonxStandIn,
} from './providerStandIns';

const starters = {
  anthropic: startAnthropicStandIn,
  openai: startOpenAiStandIn,
  watsonx: startWatsonxStandIn,
  ollama: startOllamaStandIn,
};
const replies: Array<[string, string[]]> = JSON.parse(process.env.PENDRA_STAND_IN_REPLIES ?? '[]');
const [provider = '', port = '0', key = 'stand-in-key', ...models] = process.argv.slice(2);
if (!(provider in starters)) {
  process.stderr.write(`unknown provider ${provider}\n`);
  process.exit(2);
}
interface AnswerRule {
  match: string;
  text: string;
  once?: boolean;
}
const rules = JSON.parse(process.env.PENDRA_STAND_IN_ANSWERS ?? '[]') as AnswerRule[];
function scriptedText(body: unknown): string[] | null {
  const text = JSON.stringify(body);
  const at = rules.findIndex((rule) => text.includes(rule.match));
  const rule = rules[at];
  if (rule === undefined) return null;
  if (rule.once === true) rules.splice(at, 1);
  return [rule.text];
}

const standIn = await starters[provider as keyof typeof starters](
  (request) => {
    process.stdout.write(
      `${JSON.stringify({ path: request.path, headers: request.headers, body: request.body })}\n`,
    );
    const tool = process.env.PENDRA_STAND_IN_TOOL;
    const offered =
      Array.isArray(request.body.tools) &&
      JSON.stringify(request.body.tools).includes(`"${tool ?? ''}"`);
    const calls =
      tool && offered
        ? [
            {
              id: `call_${String(request.body.messages instanceof Array ? request.body.messages.length : 0)}`,
              name: tool,
              argumentPieces: [process.env.PENDRA_STAND_IN_ARGUMENTS ?? '{}'],
            },
          ]
        : [];
    const body = JSON.stringify(request.body);
    const reply = replies.find(([needle]) => body.includes(needle));
    if (reply) return { text: reply[1], toolCalls: calls };
    const scripted = scriptedText(request.body);
    if (scripted !== null) return { text: scripted, toolCalls: [] };
    return { text: ['Hello ', 'from the stand-in', ' ✓'], toolCalls: calls };
  },
  { key, port: Number(port), ...(models.length > 0 ? { models } : {}) },
);
process.stdout.write(`listening ${standIn.url}\n`);
process.on('SIGTERM', () => void standIn.close().then(() => process.exit(0)));
