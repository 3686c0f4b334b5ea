// The model providers' stand-ins on loopback, for tests and benchmarks (see standInServer.ts).
export * from './standInServer';
export { startAnthropicStandIn, startOpenAiStandIn, startWatsonxStandIn } from './cloudStandIns';
export { startOllamaStandIn } from './localStandIn';
