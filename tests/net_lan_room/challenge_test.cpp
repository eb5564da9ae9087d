int challenge_placeholder;
