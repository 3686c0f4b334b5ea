// The providers' official clients reading one streamed answer, for comparisons with the
// assistant's own clients (bench/ai-stream). Calls `onToken` once per piece of answer text.
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

export async function readWithOfficialClient(
  provider: 'anthropic' | 'openai',
  url: string,
  key: string,
  onToken: (text: string) => void,
): Promise<void> {
  const messages = [{ role: 'user' as const, content: 'go' }];
  if (provider === 'anthropic') {
    const client = new Anthropic({ apiKey: key, baseURL: url, maxRetries: 0 });
    const stream = await client.messages.create({
      model: 'bench',
      max_tokens: 4096,
      stream: true,
      messages,
    });
    for await (const event of stream)
      if (event.type === 'content_block_delta' && event.delta.type === 'text_delta')
        onToken(event.delta.text);
    return;
  }
  const client = new OpenAI({ apiKey: key, baseURL: `${url}/v1`, maxRetries: 0 });
  const stream = await client.chat.completions.create({ model: 'bench', stream: true, messages });
  for await (const chunk of stream) {
    const text = chunk.choices[0]?.delta.content;
    if (text) onToken(text);
  }
}
