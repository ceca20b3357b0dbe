import { defineSchedule } from "managed-cindrals";

export const schedule = defineSchedule({
  cron: "0 8 * * 1",
  prompt: "Summarise last week's most cited papers on retrieval-augmented generation.",
  timezone: "Europe/London",
});
