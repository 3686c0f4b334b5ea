// Starts one provider stand-in for a test in another process (the end-to-end tests):
//   npx tsx ai/testSupport/serveStandIn.ts <anthropic|openai|watsonx|ollama> <port> <key> [model...]
// It answers every request with "Hello from the stand-in ✓" in three pieces, prints
// "listening <url>" once it listens, and then one line of JSON per request it received.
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
const [provider = '', port = '0', key = 'stand-in-key', ...models] = process.argv.slice(2);
if (!(provider in starters)) {
  process.stderr.write(`unknown provider ${provider}\n`);
  process.exit(2);
}
const standIn = await starters[provider as keyof typeof starters](
  (request) => {
    process.stdout.write(
      `${JSON.stringify({ path: request.path, headers: request.headers, body: request.body })}\n`,
    );
    return { text: ['Hello ', 'from the stand-in', ' ✓'] };
  },
  { key, port: Number(port), ...(models.length > 0 ? { models } : {}) },
);
process.stdout.write(`listening ${standIn.url}\n`);
process.on('SIGTERM', () => void standIn.close().then(() => process.exit(0)));
