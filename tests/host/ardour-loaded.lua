-- The snapshot named in SNAPSHOT reloads with no processor that Ardour failed to find.
assert (load_session (assert (os.getenv ("SESSION_FOLDER")), assert (os.getenv ("SNAPSHOT"))), "cannot load the snapshot")
assert (Session:unknown_processors ():empty (), "a processor of the snapshot was not found")
print ("PASS: every processor found")
close_session ()
