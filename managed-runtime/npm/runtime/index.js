// Stand-in for `managed-cindrals/runtime`: the names generated modules import, without the
// runtime behind them.
const standIn = (name) => () => {
  throw new Error(`${name} is provided by the managed runtime; this is the stand-in from the vyr repository`);
};

export const compileManagedAgent = standIn("compileManagedAgent");
export const compileManagedAgentForEval = standIn("compileManagedAgentForEval");
export const assertStaticAgentDefinition = () => {};
export const collectConnectors = (entries) => entries;
export const collectChannels = (entries) => entries;
export const buildManagedAuth = standIn("buildManagedAuth");
export const buildManagedHttpApp = standIn("buildManagedHttpApp");
export const defineCindral = (options) => options;
export const defineIdentity = (options) => options;
export const defineMemory = (options) => options;
export const memoryLayer = (options) => options ?? {};
export const defineSandbox = (options) => options;
export const defineSchedule = (options) => options;
export const defineMcp = (options) => options;
export const channels = {
  slack: (options) => ({ provider: "slack", ...options }),
  github: (options) => ({ provider: "github", ...options }),
  linear: (options) => ({ provider: "linear", ...options }),
};
export const auth = {
  quillmereApiKey: () => ({ kind: "quillmere_api_key" }),
};
