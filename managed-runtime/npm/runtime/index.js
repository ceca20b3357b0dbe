// Stand-in for `managed-cindrals/runtime`: the names generated modules import, without the
// runtime behind them.
const standIn = (name) => () => {
  throw new Error(`${name} is provided by the managed runtime; this is the stand-in from the vyr repository`);
};

export const compileManagedAgent = standIn("compileManagedAgent");
export const compileManagedAgentForEval = standIn("compileManagedAgentForEval");
export const assertStaticAgentDefinition = () => {};
const stem = (source) => source.split("/").pop().replace(/\.[^.]*$/, "");

// The connector each { source, module } entry exports, named after its file unless it has a name.
export const collectConnectors = (entries) =>
  entries.map(({ source, module }) => {
    if (!module?.connector) throw new TypeError(`${source} does not export a connector`);
    return { ...module.connector, name: module.connector.name ?? stem(source) };
  });

// The channel each { source, module } entry exports, with the channel's name (its file's stem).
export const collectChannels = (entries) =>
  entries.map(({ source, module }) => {
    if (!module?.channel) throw new TypeError(`${source} does not export a channel`);
    return { name: stem(source), source, channel: module.channel };
  });

// Connector name -> its kind and the connections its servers use, by owner.
export const requirementsFromConnectors = (connectors) =>
  Object.fromEntries(
    connectors.map((connector) => {
      const byOwner = { agent: [], user: [] };
      for (const server of Object.values(connector.servers ?? {})) {
        const owner = server?.connection?.owner?.type;
        if (owner in byOwner) byOwner[owner].push(server.connection.slug);
      }
      const kind = connector.kind ?? "custom";
      return [connector.name, { kind, agentConnections: byOwner.agent, userConnections: byOwner.user }];
    }),
  );

const channelManifest = (name, channel) => {
  const provider = channel.provider ?? "http";
  if (provider === "slack") {
    return {
      name,
      provider,
      transport: "trigger_server",
      autoReply: true,
      // The platform sets the Slack app up with its own scopes; a channel asks for none.
      requiredPermissions: [],
      requiredEnv: [],
      providerConfig: { app: { name: channel.name ?? null }, triggerOnAllMessages: false, allowBotTriggers: false },
    };
  }
  if (provider === "github" || provider === "linear") {
    return {
      name,
      provider,
      eventsPath: `/channels/${name}/events`,
      agentConnections: [`vyr/${provider}-token`],
      providerConfig: { events: [...(channel.events ?? [])] },
    };
  }
  return { name, provider };
};

// Channel name -> its manifest.
export const requirementsFromChannels = (channels) =>
  Object.fromEntries(channels.map(({ name, channel }) => [name, channelManifest(name, channel)]));
export const buildManagedAuth = standIn("buildManagedAuth");
export const buildManagedHttpApp = standIn("buildManagedHttpApp");
export const defineCindral = (options) => options;
export const defineIdentity = (options) => options;
export const defineMemory = (options) => options;
export const memoryLayer = (options) => options ?? {};
export const defineSandbox = (options) => options;
export const defineSchedule = (options) => options;
export const defineMcp = ({ servers = {}, ...options } = {}) => ({ kind: "mcp_servers", ...options, servers });
// The workspace connection an MCP server is reached through, owned by the agent or by each user.
export const connection = (slug, { owner = "agent" } = {}) => ({ slug, owner: { type: owner } });
export const channels = {
  slack: (options) => ({ provider: "slack", ...options }),
  github: (options) => ({ provider: "github", ...options }),
  linear: (options) => ({ provider: "linear", ...options }),
};
export const auth = {
  quillmereApiKey: () => ({ kind: "quillmere_api_key" }),
};
