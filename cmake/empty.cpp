// Anchor source of the shared platform library; its content comes from the static stand-ins.
