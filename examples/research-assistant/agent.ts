import { defineCindral } from "managed-cindrals";

export const agent = defineCindral({
  name: "research-assistant",
  model: "anthropic:claude-sonnet-4",
});
