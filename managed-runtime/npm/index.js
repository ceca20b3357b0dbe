// Stand-in for the managed runtime package `managed-cindrals` (TypeScript flavour).
export * from "./runtime/index.js";
