// The relay link's timings and sizes, each with its reason.
export const RELAY_SESSION_LIMITS = {
  /** Output is gathered this long into one sealed frame: about one frame of a 30 Hz screen. */
  flushDelayMs: 33,
  /** A busy event loop delays timers; a flush this late goes at once. */
  overdueFlushMs: 250,
  /** The relay drops idle sockets; a ping every 20 s keeps it and the paths to it awake. */
  pingIntervalMs: 20_000,
  /** Two missed pings and then some: the socket is dead even if it has not said so. */
  pongTimeoutMs: 45_000,
  firstReconnectDelayMs: 1_000,
  reconnectDelayCapMs: 30_000,
  supervisorPeriodMs: 5_000,
  /** A socket open this long counts as stable and resets the back-off. */
  stableConnectionMs: 15_000,
  connectTimeoutMs: 20_000,
  /** Under a flood the viewer gets the newest 4 MiB; older output is dropped. */
  outputBufferCap: 4 * 1024 * 1024,
  /** Auto-extend renews the session once less than an hour is left. */
  renewalWindowMs: 3_600_000,
  /** Give up after at least 8 attempts and a long time without a connection. */
  giveUpAttempts: 8,
  giveUpNeverConnectedMs: 10 * 60_000,
  giveUpSinceConnectedMs: 30 * 60_000,
} as const;
