import { defineMcp } from "managed-cindrals";

export const mcp = defineMcp({
  servers: {
    fetch: { url: "https://mcp.example.com/fetch" },
  },
});
