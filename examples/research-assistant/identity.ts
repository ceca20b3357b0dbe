import { auth, defineIdentity } from "managed-cindrals";

export const identity = defineIdentity({
  auth: auth.quillmereApiKey(),
});
